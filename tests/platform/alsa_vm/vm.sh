#!/usr/bin/env bash
# A small virtual machine with a real ALSA sequencer, for the tests of the
# sequencer output. It boots Debian's own kernel under qemu (the TCG
# accelerator: no KVM needed), loads the sound modules (the sequencer, its
# "Midi Through" client from snd-seq-dummy, and a virtual raw MIDI card from
# snd-virmidi), mounts this machine's / read-only over virtio 9p and runs a
# script chrooted into it, so the programs, libasound and fluidsynth of this
# machine run on the virtual machine's kernel. Then it powers off.
#
#   vm.sh prepare CACHE           fetch the kernel (apt-get download of the
#                                 linux-image package apt-cache offers) and
#                                 build the initramfs, into the folder CACHE;
#                                 kept there and reused
#   vm.sh run CACHE SCRIPT [ARG]  boot, run `bash SCRIPT ARG...` in the
#                                 chroot, where everything is read-only but
#                                 /run and /dev/shm (empty; TMPDIR and HOME
#                                 are /run/tmp); print what it prints; exit
#                                 with its status (124 when the machine does
#                                 not finish within QVX_VM_TIMEOUT seconds,
#                                 default 200); QVX_VM_LOAD names the
#                                 extra modules to load, split by commas
#
# SCRIPT and its arguments must be absolute paths or words without spaces.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
modules=(snd-virmidi snd-seq-dummy snd-hrtimer 9p 9pnet_virtio virtio_pci)
extra=(snd-aloop)

kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}

prepare() {
  local cache=$1 pkg lock
  mkdir -p "$cache"
  # One at a time: the runs of the tests may start together.
  exec {lock}>"$cache/prepare.lock"
  flock "$lock"
  pkg=$(kernel_package)
  if [ -z "$pkg" ] && ! ls -d "$cache"/linux-image-*/ >/dev/null 2>&1; then
    apt-get update -qq >/dev/null 2>&1 || true
    pkg=$(kernel_package)
  fi
  if [ -z "$pkg" ]; then
    # No package lists: keep the kernel fetched before, if there is one.
    pkg=$(cd "$cache" && ls -d linux-image-*/ 2>/dev/null | head -n 1 | tr -d /)
    [ -n "$pkg" ] || { echo "vm.sh: apt-cache offers no linux-image-amd64 kernel" >&2; exit 1; }
  fi
  local kdir=$cache/$pkg
  if ! ls "$kdir"/"$pkg"_*.deb >/dev/null 2>&1; then
    rm -rf "$cache"/linux-image-*
    mkdir -p "$kdir.new"
    (cd "$kdir.new" && apt-get download -q "$pkg" >/dev/null 2>&1) || (cd "$kdir.new" && apt-get download "$pkg")
    mv "$kdir.new" "$kdir"
  fi
  # The initramfs is made again when this script or init.sh changes.
  local stamp
  stamp=$(cat "$0" "$here/init.sh" | sha1sum | cut -c1-12)
  if [ ! -f "$kdir/initrd-$stamp.img" ]; then
    local tmp=$kdir/tmp
    rm -rf "$tmp" "$kdir"/initrd-*.img "$kdir/vmlinuz"
    mkdir -p "$tmp"
    dpkg-deb -x "$kdir"/"$pkg"_*.deb "$tmp/root"
    local ver
    ver=$(ls "$tmp/root/lib/modules")
    busybox depmod -b "$tmp/root" "$ver"
    mkdir -p "$tmp/initrd/bin" "$tmp/initrd/modules"
    cp /bin/busybox "$tmp/initrd/bin/busybox"
    cp "$here/init.sh" "$tmp/initrd/init"
    chmod +x "$tmp/initrd/init"
    # Every module after the ones it needs, each once: the ones always
    # loaded in modules/order, each extra one's in modules/NAME.order.
    local mdir=$tmp/root/lib/modules/$ver m line f base i list
    local -a files
    declare -A seen=()
    for m in "${modules[@]}" "${extra[@]}"; do
      list=order
      [[ " ${extra[*]} " == *" $m "* ]] && list=$m.order
      line=$(grep -E "/${m}\.ko(\.[a-z]+)?:" "$mdir/modules.dep") ||
        { echo "vm.sh: no module $m in $pkg" >&2; exit 1; }
      read -r -a files <<<"${line#*:}"
      files=("${line%%:*}" "${files[@]}")
      for ((i = ${#files[@]} - 1; i >= 0; i--)); do
        f=${files[i]}
        base=$(basename "$f")
        base=${base%.xz}
        base=${base%.zst}
        if [ -z "${seen[$f]:-}" ]; then
          seen[$f]=1
          case $f in
            *.xz) xz -dc "$mdir/$f" >"$tmp/initrd/modules/$base" ;;
            *.zst) zstd -qdc "$mdir/$f" >"$tmp/initrd/modules/$base" ;;
            *) cp "$mdir/$f" "$tmp/initrd/modules/$base" ;;
          esac
        fi
        grep -qx "$base" "$tmp/initrd/modules/$list" 2>/dev/null || echo "$base" >>"$tmp/initrd/modules/$list"
      done
    done
    cp "$tmp"/root/boot/vmlinuz-* "$kdir/vmlinuz"
    (cd "$tmp/initrd" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$kdir/initrd.new"
    mv "$kdir/initrd.new" "$kdir/initrd-$stamp.img"
    rm -rf "$tmp"
  fi
  echo "$kdir/vmlinuz $kdir/initrd-$stamp.img"
}

run() {
  local cache=$1 script=$2
  shift 2
  local files kernel initrd
  files=$(prepare "$cache")
  read -r kernel initrd <<<"$files"
  local args="" i=0
  for a in "$@"; do args+=" qvxvm_arg$i=$a"; i=$((i + 1)); done
  [ -n "${QVX_VM_LOAD:-}" ] && args+=" qvxvm_load=$QVX_VM_LOAD"
  local out
  out=$(mktemp)
  # The console is the serial port; the script's output and status come
  # back on it between markers.
  local status=0
  timeout -k 5 "${QVX_VM_TIMEOUT:-200}" qemu-system-x86_64 \
    -machine q35,accel=tcg -cpu max -smp 2 -m 512 \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 qvxvm_script=$script qvxvm_argc=$i$args" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -nographic -monitor none -serial stdio -no-reboot -nodefaults \
    </dev/null >"$out" 2>&1 || status=$?
  tr -d '\r' <"$out" | sed -n '/^qvxvm: begin$/,/^qvxvm: end /p' | sed '1d;$d'
  local rc
  rc=$(tr -d '\r' <"$out" | sed -n 's/^qvxvm: end \([0-9]*\)$/\1/p')
  if [ -z "$rc" ]; then
    echo "vm.sh: the virtual machine did not finish the script (qemu status $status); its console:" >&2
    tr -d '\r' <"$out" | tail -n 40 >&2
    rm -f "$out"
    [ "$status" -eq 124 ] && return 124
    return 1
  fi
  rm -f "$out"
  return "$rc"
}

case ${1:-} in
  prepare) prepare "$2" ;;
  run) shift; run "$@" ;;
  *) echo "usage: vm.sh prepare CACHE | vm.sh run CACHE SCRIPT [ARG...]" >&2; exit 2 ;;
esac
