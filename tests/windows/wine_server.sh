#!/usr/bin/env bash
# Starts and stops one Wine server for a whole test run, so that each test starts in a fraction of
# a second instead of seconds.
#   wine_server.sh start|stop WINEPREFIX WINE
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
