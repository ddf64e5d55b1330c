#!/bin/bash
# Runs a command inside the i386 root of tools/i386_root.sh, in the same working directory (the
# directory i386_root.sh was started from is seen at its own path in there):
#   i386_exec.sh COMMAND [ARG...]
# Only under i386_root.sh, which names the root in KORVANE_I386_ROOT; 32-bit programs run
# through qemu-user.
set -euo pipefail
[ -n "${KORVANE_I386_ROOT:-}" ] || { echo "i386_exec.sh: run under tools/i386_root.sh" >&2; exit 125; }
exec unshare --root="$KORVANE_I386_ROOT" --wd="$PWD" "$@"
