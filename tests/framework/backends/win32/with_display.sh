#!/usr/bin/env bash
# Runs a command (a Win32 backend test program under Wine) with DISPLAY naming an X server of its
# own, ended with the command: Wine draws its windows there. A Windows program cannot start or end
# a Linux server itself, so this wrapper does, one server per test process, as the GTK backend's
# tests do for theirs. A listing of the tests needs no display.
#   with_display.sh <command> [arguments...]
set -euo pipefail
for argument in "$@"; do
  if [[ $argument == --gtest_list_tests* ]]; then exec "$@"; fi
done
# -terminate: should this script be killed, the server ends once its last client has gone.
coproc XVFB { exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp -terminate 2>/dev/null; }
server=$XVFB_PID
trap 'kill "$server" 2>/dev/null || true' EXIT
number=""
read -r -t 20 number <&"${XVFB[0]}" || true
if [ -z "$number" ]; then
  # Without a display the tests skip, saying why.
  echo "with_display.sh: Xvfb did not start (is the xvfb package installed?)" >&2
  env -u DISPLAY "$@"
  exit
fi
DISPLAY=":$number" "$@"
