#!/usr/bin/env bash
# The tests on a real kernel (run by ctest):
#   vm_test.sh CACHE GUEST_SCRIPT ARG...
# boots the virtual machine of vm.sh with its files in CACHE and runs
# GUEST_SCRIPT ARG... there. Skipped (status 77) only where qemu is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v qemu-system-x86_64 >/dev/null; then
  echo "SKIPPED: qemu-system-x86_64 is not installed (scripts/test.sh installs it)"
  exit 77
fi
exec "$here/vm.sh" run "$@"
