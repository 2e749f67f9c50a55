#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (no errors, no warnings),
# unpacks it into a scratch root and runs the installed programs once on a
# copy of the sample area.
set -euo pipefail
build=$1 source=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = msglinks ]
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb"
  echo "lintian: no errors, no warnings"
else
  echo "skipped lintian: not installed (apt-get install lintian)"
fi
dpkg -x "$deb" "$work/root"
for page in quote-linker reply-linker link-clearer msg-threads; do
  [ -x "$work/root/usr/bin/$page" ]
  zgrep -q "msglinks $version" "$work/root/usr/share/man/man1/$page.1.gz"
done
[ -f "$work/root/usr/share/doc/msglinks/copyright" ]
[ -f "$work/root/usr/share/doc/msglinks/changelog.gz" ]

cp -r "$source/examples/area" "$work/area"
"$work/root/usr/bin/quote-linker" "$work/area"
"$work/root/usr/bin/reply-linker" "$work/area"  # no kludges: the same links
"$work/root/usr/bin/msg-threads" "$work/area" | tee "$work/threads"
grep -qx "7 messages, 3 threads, 4 links" "$work/threads"
"$work/root/usr/bin/link-clearer" "$work/area"
diff -r "$source/examples/area" "$work/area"
echo "package $deb installs and runs"
