#!/usr/bin/env bash
# Checks that includes point down the layers only: every `#include "<folder>/..."` of a file in
# support/, framework/ or src/ must name its own folder or one the table allows. Prints each
# include that points the wrong way and fails when there is one.
#   tools/check_layering.sh [project root, default: this checkout]
#
#   support <- framework <- context, commands <- local_host, updater, companion <- shell <- main.cpp
#
# Outside framework/, only the framework's public headers (framework/<name>.hpp) may be included;
# src/main.cpp, which chooses the backend, and tools/ may use everything. Headers generated into the
# build folder without a folder of their own ("build_settings.hpp") are not layers and pass.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# The folders each layer may include besides its own.
declare -A allowed=(
  [support]=""
  [framework]="support"
  [context]="framework support"
  [commands]="framework support"
  [local_host]="context commands framework support"
  [updater]="context commands framework support"
  [companion]="context commands framework support"
  [shell]="context commands local_host updater companion framework support"
)

# The layer of a file, by its place in the tree; nothing for files no rule covers.
layer_of() {
  case "$1" in
    support/*) echo support ;;
    framework/*) echo framework ;;
    src/main.cpp) ;;
    src/*/*) local rest=${1#src/}; echo "${rest%%/*}" ;;
  esac
}

status=0
cd "$root"
while IFS= read -r file; do
  layer=$(layer_of "$file")
  [ -n "$layer" ] || continue
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "$file: the folder src/$layer/ has no place in the layer table" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    number=${line%%:*}
    target=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]*)".*/\1/' <<<"$line")
    folder=${target%%/*}
    [ "$folder" != "$target" ] || continue
    if [ "$folder" = "$layer" ]; then continue; fi
    if [[ " ${allowed[$layer]} " != *" $folder "* ]]; then
      echo "$file:$number: $layer/ may not include \"$target\"" >&2
      status=1
    elif [ "$folder" = framework ] && [[ "${target#framework/}" == */* ]]; then
      echo "$file:$number: $layer/ may include the framework's public headers only, not \"$target\"" >&2
      status=1
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
done < <(for folder in support framework src; do
           [ -d "$folder" ] && find "$folder" -type f \( -name '*.cpp' -o -name '*.hpp' \)
         done | sort)

if [ "$status" -eq 0 ]; then echo "includes point down the layers only"; fi
exit "$status"
