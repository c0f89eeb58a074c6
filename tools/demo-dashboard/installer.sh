#!/bin/sh
# The demo's stand-in installer, shipped as the signed package of the local update server. It
# installs nothing: it records that it ran (when, as which program, with what arguments, from
# which parent, and with what environment) in the file named by BRAMBLETON_DEMO_INSTALL_RECORD,
# removes its downloaded package and exits 0. Values are recorded only for the demo's own
# variables; every other variable is recorded by name, as it may hold a secret.
record=${BRAMBLETON_DEMO_INSTALL_RECORD:-}
if [ -z "$record" ]; then
  echo "demo installer: BRAMBLETON_DEMO_INSTALL_RECORD is not set; nothing recorded" >&2
  exit 0
fi

shown() {
  case "$1" in
    NEXT_PUBLIC_WEB_BASE_URL | BRAMBLETON_DEV_UPDATE_BASE_URL | BRAMBLETON_DEV_CA_FILE | \
      BRAMBLETON_DEMO_INSTALL_RECORD | DISPLAY | XDG_CONFIG_HOME | XDG_DATA_HOME) return 0 ;;
  esac
  return 1
}

{
  echo "ran at: $(date -u +%Y-%m-%dT%H:%M:%SZ)"
  echo "program: $0"
  echo "arguments: $#"
  for argument in "$@"; do printf '  %s\n' "$argument"; done
  echo "process: $$, parent process: $PPID"
  echo "working folder: $(pwd)"
  echo "environment, the demo's own variables:"
  others=""
  for name in $(env | sed -n 's/^\([A-Za-z_][A-Za-z0-9_]*\)=.*/\1/p' | LC_ALL=C sort -u); do
    # A line of a value that spans lines can look like NAME=...; only real variables count.
    eval "set=\${$name+x}"
    [ "$set" = x ] || continue
    if shown "$name"; then
      eval "printf '  %s=%s\n' \"\$name\" \"\$$name\""
    elif [ "$name" = BRAMBLETON_DEV_UPDATE_PUBKEY ]; then
      eval "printf '  %s=(a public key, %s characters)\n' \"\$name\" \"\${#$name}\""
    else
      others="$others${others:+, }$name"
    fi
  done
  echo "environment, other variables (values not recorded):"
  printf '%s\n' "$others" | fold -s -w 96 | sed 's/^/  /; s/ *$//'
} >"$record.tmp" && mv "$record.tmp" "$record"
# The package is the installer's to remove once done, as the client leaves it for the installer.
here=$(dirname "$0")
case "$here" in
  */brambleton-update-*) [ "$(basename "$0")" = brambleton-installer ] && rm -rf "$here" ;;
esac
exit 0
