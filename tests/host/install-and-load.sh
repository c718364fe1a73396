#!/usr/bin/env bash
# `make install` into an empty HOME, then every installed plug-in loaded from
# there by solvane-host and rendered: the front door as a user walks through it.
set -euo pipefail
src=$1 build=$2 host=$3 midi=$4

home=$(mktemp -d "${TMPDIR:-/tmp}/solvane-install-XXXXXX")
trap 'rm -rf "$home"' EXIT

HOME=$home make -s -C "$src" install-files BUILD_DIR="$build"

fail=0
for installed in .vst/SolvaneKV.so .vst3/SolvaneKV.vst3/Contents/x86_64-linux/SolvaneKV.so \
                 .lv2/SolvaneKV.lv2/manifest.ttl .lv2/SolvaneKV.lv2/dsp.ttl; do
  if [ ! -s "$home/$installed" ]; then
    echo "FAILED: make install left no ~/$installed" >&2
    fail=1
  fi
done
[ $fail -eq 0 ] || exit 1

# The factory bank lands in the local preset cache, byte for byte, with the
# cache switched on so the presets page lists it offline.
cache="$home/.config/SolvaneKV/presetcache"
count=0
for preset in "$src"/presets/factory/*.SolvaneKVPreset; do
  count=$((count + 1))
  if ! cmp -s "$preset" "$cache/$(basename "$preset")"; then
    echo "FAILED: make install did not put $(basename "$preset") into $cache" >&2
    fail=1
  fi
done
if [ $count -lt 40 ]; then
  echo "FAILED: only $count factory presets in $src/presets/factory" >&2
  fail=1
fi
if ! grep -q '<VALUE name="enableLocalCache" val="1"/>' "$home/.config/SolvaneKV/SolvaneKV.settings"; then
  echo "FAILED: make install left the local preset cache switched off" >&2
  fail=1
fi
# A second install over the first (the user's own pending change kept).
first=$(ls "$cache" | head -n 1)
echo "user change" > "$cache/$first"
touch "$cache/$first.needsync"
HOME=$home make -s -C "$src" install-files BUILD_DIR="$build" >/dev/null
if [ "$(cat "$cache/$first")" != "user change" ]; then
  echo "FAILED: make install overwrote a cached preset whose change waits for the server" >&2
  fail=1
fi
[ $fail -eq 0 ] || exit 1

# Only what was installed may be found: the LV2 host searches ~/.lv2 and the
# system folders, never the build tree.
unset LV2_PATH
for plugin in "$home/.vst/SolvaneKV.so" "$home/.vst3/SolvaneKV.vst3" "http://tamoaudio.invalid/plugins/SolvaneKV"; do
  out=$(HOME=$home "$host" "$plugin" "$midi" "$home/render.wav" --tail 0.5 2>&1) || {
    echo "FAILED: solvane-host could not render through $plugin:" >&2
    echo "$out" >&2
    fail=1
    continue
  }
  echo "$plugin: $out"
  if [[ $out == *SILENT* ]] || [ ! -s "$home/render.wav" ]; then
    echo "FAILED: the installed $plugin stayed silent" >&2
    fail=1
  fi
  rm -f "$home/render.wav"
done

# An installed factory preset rendered through the installed VST2 module.
preset=$(ls "$cache"/*.SolvaneKVPreset | tail -n 1)
out=$(HOME=$home "$host" "$home/.vst/SolvaneKV.so" "$midi" "$home/render.wav" --tail 0.5 --preset "$preset" 2>&1) || {
  echo "FAILED: solvane-host could not render $preset:" >&2
  echo "$out" >&2
  fail=1
}
echo "$out" | grep -E 'preset|peak' || true
if [[ $out == *SILENT* ]]; then
  echo "FAILED: $preset stayed silent" >&2
  fail=1
fi
exit $fail
