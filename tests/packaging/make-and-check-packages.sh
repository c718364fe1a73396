#!/usr/bin/env bash
# make test's packaging check: the packages made from this tree and its
# Windows tree into OUT (never out/packages), then checked as users get them.
set -euo pipefail
src=$1 build=$2 out=$3
bash "$src/scripts/make-packages" "$build" "$build/windows" "$out"
python3 "$src/scripts/package-test" "$build" "$out"
