#!/usr/bin/env bash
# Checks that the program carries the headless backend it runs on without a display, and none of
# that backend's test controls (the Simulator: injected faults, virtual time, the call log,
# simulated pages and desktop events), which only the tests and the headless driver link
# (brambleton_headless_controls). Prints each control symbol found and fails when there is one.
#   tools/check_program_symbols.sh <program binary>
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 <program binary>" >&2
  exit 2
fi
binary=$1
symbols=$(nm -C "$binary")
# Without this the binary has no symbol table to judge (stripped), or has lost its fallback.
if ! grep -q 'framework::headless::HeadlessBackend::create_window' <<<"$symbols"; then
  echo "$binary: no headless backend among its symbols (stripped, or no fallback linked)" >&2
  exit 2
fi
controls='framework::headless::(Simulator|ManualClock|PendingCall|stored_package)|inject_fault|clear_faults|call_log'
if found=$(grep -E "$controls" <<<"$symbols"); then
  echo "$binary: carries the headless backend's test controls ($(wc -l <<<"$found") symbols):"
  sed -E 's/^[0-9a-f]* +[A-Za-z] +//' <<<"$found" | sort -u | awk 'NR <= 20'
  exit 1
fi
echo "$binary: the headless backend without its test controls"
