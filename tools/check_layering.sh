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
cd "$root"

folders=()
for folder in support framework src; do [ -d "$folder" ] && folders+=("$folder"); done

# "<file>:<line>:<text>" for every quoted include, read by one awk that knows the table.
grep -rnE --include='*.cpp' --include='*.hpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' \
  "${folders[@]}" |
  awk '
    BEGIN {
      # The folders each layer may include besides its own.
      allowed["support"] = ""
      allowed["framework"] = "support"
      allowed["context"] = "framework support"
      allowed["commands"] = "framework support"
      allowed["local_host"] = "context commands framework support"
      allowed["updater"] = "context commands framework support"
      allowed["companion"] = "context commands framework support"
      allowed["shell"] = "context commands local_host updater companion framework support"
      status = 0
    }
    {
      split($0, part, ":")
      file = part[1]
      line = part[2]
      if (file == "src/main.cpp") next
      n = split(file, piece, "/")
      layer = piece[1] == "src" ? piece[2] : piece[1]
      if (piece[1] == "src" && n < 3) next
      if (!(layer in allowed)) {
        printf "%s: the folder src/%s/ has no place in the layer table\n", file, layer
        status = 1
        next
      }
      target = $0
      sub(/^[^"]*"/, "", target)
      sub(/".*$/, "", target)
      slash = index(target, "/")
      if (slash == 0) next
      folder = substr(target, 1, slash - 1)
      if (folder == layer) next
      if (index(" " allowed[layer] " ", " " folder " ") == 0) {
        printf "%s:%s: %s/ may not include \"%s\"\n", file, line, layer, target
        status = 1
      } else if (folder == "framework" && index(substr(target, slash + 1), "/") > 0) {
        printf "%s:%s: %s/ may include the framework'"'"'s public headers only, not \"%s\"\n",
               file, line, layer, target
        status = 1
      }
    }
    END {
      if (status == 0) print "includes point down the layers only"
      exit status
    }
  '
