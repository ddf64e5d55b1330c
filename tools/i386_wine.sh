#!/bin/bash
# The i386 root's wine (tools/i386_root.sh), for 32-bit Windows programs: the emulator of the
# i686 Windows build. Its prefix is the root's, made when the root was.
set -euo pipefail
export WINEPREFIX=/root/.wine WINEDEBUG=-all
unset DISPLAY
exec "$(dirname "$0")/i386_exec.sh" wine "$@"
