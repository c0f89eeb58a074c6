#!/usr/bin/env bash
# Runs a check that must refuse its input: passes only when the check exits with status 1 (not 0,
# nor 2 for a usage fault) and its output holds the expected text.
#   tests/tools/expect_refusal.sh <expected text> <command> [arguments...]
set -uo pipefail
expected=$1
shift
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1, got $status" >&2
  exit 1
fi
if ! grep -qF -- "$expected" <<<"$output"; then
  echo "expected the output to hold: $expected" >&2
  exit 1
fi
