#!/usr/bin/env bash
# The DLL handed to Windows users: a stripped 64-bit PE whose only export is
# VSTPluginMain and which needs nothing beyond Windows' own DLLs.
# usage: check-release-dll.sh SolvaneKV.dll
set -uo pipefail
dll=$1
objdump=x86_64-w64-mingw32-objdump
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[ -f "$dll" ] || { echo "FAIL: no $dll"; exit 1; }
headers=$($objdump -p "$dll") || { echo "FAIL: objdump cannot read $dll"; exit 1; }

grep -q "file format pei-x86-64" <<<"$headers" || fail "not an x86-64 PE image"
grep -q "^Magic.*020b" <<<"$headers" || fail "optional header is not PE32+"
# The characteristics block lists its flags one a line until a blank line.
sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -qx "\s*DLL" || fail "not flagged as a DLL"

exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | sed -n 's/^\s*\[ *[0-9]*\] \(.*\)$/\1/p')
[ "$exports" = "VSTPluginMain" ] || fail "exports are '$(echo $exports)', expected VSTPluginMain alone"

# DLLs every Windows 10/11 installation has in System32.
system_dlls=" advapi32.dll comdlg32.dll crypt32.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll msvcrt.dll
  ole32.dll oleaut32.dll shell32.dll shlwapi.dll user32.dll version.dll wininet.dll winmm.dll ws2_32.dll
  wsock32.dll comctl32.dll d2d1.dll dwrite.dll opengl32.dll dwmapi.dll setupapi.dll bcrypt.dll "
system_dlls=$(tr '\n' ' ' <<<"$system_dlls")
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
[ -n "$imports" ] || fail "no import table"
for d in $imports; do
  case "$system_dlls" in
    *" $d "*) ;;
    *) fail "imports $d, which is not a Windows system DLL" ;;
  esac
done

if $objdump -h "$dll" | grep -q "\.debug_"; then
  fail "debug sections left in the release copy"
fi
echo "imports: $(echo $imports)"
echo "size: $(stat -c %s "$dll") bytes"
[ $failed -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $failed
