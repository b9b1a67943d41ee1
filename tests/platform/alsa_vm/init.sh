#!/bin/busybox sh
# The virtual machine's first process (see vm.sh): loads the modules listed
# in /modules/order, then those of /modules/NAME.order for each NAME of
# qvxvm_load on the kernel command line (split by commas), each once; mounts the host's / read-only at /host, chroots into it
# to run the script named on the kernel command line, and powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
loaded=" "
for m in $(cat /modules/order) $(for x in $(echo "${qvxvm_load:-}" | tr , ' '); do cat /modules/$x.order; done); do
  case $loaded in *" $m "*) continue ;; esac
  loaded="$loaded$m "
  insmod /modules/$m || echo "qvxvm: insmod $m failed"
done
mkdir -p /host
if mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose host /host; then
  mount -t proc proc /host/proc
  mount -t sysfs sys /host/sys
  mount -t devtmpfs dev /host/dev
  mount -t tmpfs run /host/run
  mkdir -p /host/run/tmp
  mkdir -p /host/dev/shm
  mount -t tmpfs shm /host/dev/shm
  mkdir -p /host/dev/pts
  mount -t devpts pts /host/dev/pts
  ln -s /proc/self/fd /host/dev/fd
  ln -s /proc/self/fd/0 /host/dev/stdin
  ln -s /proc/self/fd/1 /host/dev/stdout
  ln -s /proc/self/fd/2 /host/dev/stderr
  set --
  i=0
  while [ $i -lt "${qvxvm_argc:-0}" ]; do
    eval "set -- \"\$@\" \"\$qvxvm_arg$i\""
    i=$((i + 1))
  done
  echo "qvxvm: begin"
  chroot /host /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/run/tmp TMPDIR=/run/tmp \
    /bin/bash "$qvxvm_script" "$@" </dev/null 2>&1
  echo "qvxvm: end $?"
else
  echo "qvxvm: cannot mount the host's files"
fi
sync
poweroff -f
