#!/usr/bin/env bash
# The committed factory bank is exactly what its sound sheets make: rebuilding
# it from presets/sounds gives the files in presets/factory byte for byte, and
# no file there lacks a sheet; the README's table of the bank is current.
set -euo pipefail
tool=$1 src=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/solvane-bank-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
HOME="$work/home" "$tool" "$src/presets/sounds" "$work/factory" >/dev/null
if ! diff -r "$work/factory" "$src/presets/factory"; then
  echo "FAILED: presets/factory differs from what presets/sounds makes; run make bank" >&2
  exit 1
fi
echo "$(ls "$work/factory" | wc -l) presets rebuilt, identical"

table=$(HOME="$work/home" "$tool" --table "$src/presets/sounds")
if [[ "$(cat "$src/README.md")" != *"$table"* ]]; then
  echo "FAILED: README.md lacks the current table of the bank; paste in what this prints:" >&2
  echo "  build/bin/solvane-bank --table presets/sounds" >&2
  exit 1
fi
