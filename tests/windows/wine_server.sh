#!/usr/bin/env bash
# Starts and stops one Wine server for a whole test run, so that each test starts in a fraction of
# a second instead of seconds, and the default desktop with it, held open until the run ends
# (hold_desktop.cpp says why).
#   wine_server.sh start WINEPREFIX WINE HOLD_DESKTOP_EXE
#   wine_server.sh stop WINEPREFIX WINE
# Wine's own background processes (winedevice.exe and the like) are started here too, with their
# output elsewhere: started by a test, they would hold its output open and CTest would wait for them.
set -euo pipefail
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=$3
wineserver=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver

if [ "$1" = stop ]; then
  "$wineserver" --kill 2>/dev/null || true
  exit 0
fi
# Exit status 2: a server already serves this prefix, which will do.
"$wineserver" --persistent </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1

# The desktop's holder, until the server ends; ready once it has said so.
held="$WINEPREFIX/hold_desktop.out"
rm -f "$held"
"$wine" "$4" </dev/null >"$held" 2>&1 &
for _ in $(seq 300); do
  grep -q '^ready' "$held" 2>/dev/null && exit 0
  kill -0 $! 2>/dev/null || break
  sleep 0.1
done
echo "wine_server.sh: the default desktop could not be held:" >&2
cat "$held" >&2
exit 1
