#!/usr/bin/env bash
# Builds the Windows zip, checks what it holds, that each program needs no
# DLL but the system's own, and runs the unpacked quote-linker under Wine
# on a copy of the sample area.
#   zip_test.sh BUILD SOURCE VERSION WINE_PREFIX
set -euo pipefail
build=$1 source=$2 version=$3 prefix=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G ZIP -B "$work/package" >/dev/null)
zip="$work/package/msglinks-$version-windows-x86_64.zip"
cmake -E tar tf "$zip" | sed 's|^[^/]*/||' | sort > "$work/listed"
printf '%s\n' LICENSE.txt link-clearer.exe link-clearer.txt msg-threads.exe \
  msg-threads.txt quote-linker.exe quote-linker.txt reply-linker.exe reply-linker.txt \
  > "$work/wanted"
diff "$work/wanted" "$work/listed"
(cd "$work" && cmake -E tar xf "$zip")
folder="$work/msglinks-$version-windows-x86_64"
for program in quote-linker reply-linker link-clearer msg-threads; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$folder/$program.exe" | sed -n 's/.*DLL Name: //p' |
         tr 'A-Z' 'a-z' | grep -vxE 'kernel32.dll|msvcrt.dll|shell32.dll' || true)
  [ -z "$dlls" ] || { echo "$program.exe needs $dlls"; exit 1; }
done
grep -q "msglinks $version" "$folder/quote-linker.txt"
# Every text file with CR LF line ends, none with a bare LF.
for text in "$folder"/*.txt; do
  if grep -q -e $'[^\r]$' -e '^$' "$text" || ! grep -q $'\r$' "$text"; then
    echo "$text has lines without CR LF"; exit 1
  fi
done
cp -r "$source/examples/area" "$work/area"
out=$("$source/tests/windows/run-on-copy" "$prefix" "$folder/quote-linker.exe" "$work/area")
[ -z "$out" ]
"$source/tests/windows/run-on-copy" "$prefix" "$folder/msg-threads.exe" "$work/area" |
  tr -d '\r' | grep -qx "7 messages, 3 threads, 4 links"
echo "zip $zip holds the programs and their pages, and they run"
