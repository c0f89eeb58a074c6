#!/usr/bin/env bash
# Checks the includes that no compiler refuses. The compiler refuses most faults itself: each layer
# sees only the include roots of what its library links (cmake/layers.cmake), and what links the
# framework sees only its public headers. It cannot refuse
#   - an include that climbs with ".." (resolved beside the including file), in any file;
#   - the framework core (framework/ outside backends/) including a backend, or a backend another
#     (they share the framework's root);
#   - anything in a file that no build here compiles: the *.in templates CMake fills in, the files
#     of one system (named *_posix / *_win32 or under platform/posix/, platform/win32/, and the
#     Win32 backend; the other system's build never reads them), a folder of src/ that is no layer.
# In those files every include of support/, framework/ or src/ ("..." and <...> alike) may name its
# own folder or a folder the layer table allows it (the table CMake writes from the link lines); a
# file outside framework/ only the framework's public headers (framework/<name>.hpp), and
# src/main.cpp with src/desktop_backend*, which choose the system's backend, a backend's
# desktop_backend.hpp.
# An include of a folder that is neither a layer nor a folder of the project (<nlohmann/...>,
# <sys/...>) is a system one, and one without a folder ("build_settings.hpp") is the file's own
# folder's or a generated header's. Prints each include that breaks a rule and exits with 1 when
# there is one, 2 on a usage fault.
#   tools/check_layering.sh <layer table> [project root, default: this checkout]
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: $0 <layer table written by CMake> [project root]" >&2
  exit 2
fi
table=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
checkout=$(cd "$(dirname "$0")/.." && pwd)
root=${2:-$checkout}
cd "$root"

folders=()
for folder in support framework src; do [ -d "$folder" ] && folders+=("$folder"); done
[ ${#folders[@]} -gt 0 ] || { echo "$root: no support/, framework/ or src/" >&2; exit 2; }
# The project's own top-level folders, which no include names (src/..., tools/..., tests/...).
project_folders=$(cd "$checkout" && find . -mindepth 1 -maxdepth 1 -type d ! -name '.*' -printf '%f ')

# "<file>:<line>:<text>" for every include, read by one awk that knows the table.
# (grep finds nothing: status 1, not a fault.)
{ grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.in' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "${folders[@]}" || [ $? -eq 1 ]; } |
  awk -v table="$table" -v project_folders="$project_folders" '
    BEGIN {
      while ((getline row < table) > 0) {
        if (row ~ /^#/ || row !~ /:/) continue
        layer = substr(row, 1, index(row, ":") - 1)
        allowed[layer] = " " substr(row, index(row, ":") + 1) " "
        known[layer] = 1
      }
      if (!("support" in allowed)) {
        print table ": not a layer table" > "/dev/stderr"
        broken = 2
        exit 2
      }
      n = split(project_folders, names, " ")
      for (i = 1; i <= n; ++i) known[names[i]] = 1
      status = 0
    }
    function refuse(message) {
      printf "%s:%s: %s\n", file, line, message
      status = 1
    }
    {
      file = $0
      sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest
      sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      match(text, /[<"][^>"]*[>"]/)
      written = substr(text, RSTART, RLENGTH)
      target = substr(written, 2, RLENGTH - 2)
      if (substr(written, 1, 1) == "<") written = "<" target ">"; else written = "\"" target "\""

      n = split(file, piece, "/")
      backend = ""
      if (piece[1] == "src") {
        if (n == 2 && file != "src/main.cpp" &&
            file !~ /^src\/desktop_backend(_[a-z0-9]+)?\.(cpp|hpp)$/) {
          refuse("a file of src/ outside a layer'"'"'s folder")
          next
        }
        layer = n == 2 ? "main" : piece[2]
      } else {
        layer = piece[1]
        if (layer == "framework" && piece[2] == "backends" && n > 3) backend = piece[3]
      }
      who = layer == "main" ? file : layer "/"
      if (!(layer in allowed)) {
        refuse("the folder " (piece[1] == "src" ? "src/" : "") who " has no place in the layer table")
        next
      }

      if (target ~ /(^|\/)\.\.?(\/|$)/) {
        refuse(who " names " written " by climbing; an include names a folder from its root")
        next
      }
      slash = index(target, "/")
      if (slash == 0) next
      folder = substr(target, 1, slash - 1)
      inner = substr(target, slash + 1)
      # What a compiler of this tree reads, it has checked against the include roots.
      compiled = file !~ /\.in$/ && file !~ /_(posix|win32)\.[a-z]+$/ &&
                 file !~ /(^|\/)platform\/(posix|win32)\// &&
                 file !~ /^framework\/backends\/win32\//
      if (!compiled && folder != layer && index(allowed[layer], " " folder " ") == 0) {
        if (folder in known) refuse(who " may not include " written)
        next
      }
      if (folder != "framework") next

      if (layer != "framework") {
        if (compiled || index(inner, "/") == 0) next
        if (layer == "main" && inner ~ /^backends\/[a-z0-9]+\/desktop_backend\.hpp$/) next
        refuse(who " may include the framework'"'"'s public headers only, not " written)
      } else if (inner ~ /^backends\//) {
        split(inner, part, "/")
        if (backend == "") {
          refuse("the framework core may not include a backend: " written)
        } else if (part[2] != backend) {
          refuse("the " backend " backend may not include another backend: " written)
        }
      }
    }
    END {
      if (broken) exit broken
      if (status == 0) print "includes point down the layers only"
      exit status
    }
  '
