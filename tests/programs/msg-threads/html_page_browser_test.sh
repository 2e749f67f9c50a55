#!/usr/bin/env bash
# The sample page of reply trees as headless Chromium builds it: every
# message once by its id, nothing in the DOM outside the page's elements,
# attributes and classes, every link to a message of the page, and no line
# on the console. A copy with a script, an image and a handler planted in
# it must fail each check, so that the checks are seen to bite.
# Exit 77 (skipped) without chromium or python3.
set -uo pipefail
sample=$1

for tool in chromium python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: the page is not checked in a browser"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sample" >"$work/page.html" || { echo "FAIL the sample page could not be written"; exit 1; }
"$sample" --ids >"$work/ids" && "$sample" --vocabulary >"$work/vocabulary" || exit 1
sed 's|<h1>|<script>console.log(1)</script><img src="x.png"><h1 onclick="f()">|' \
  "$work/page.html" >"$work/planted.html"

sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)

# Loads a page; its DOM goes to $1.dom, the browser's log to $1.log.
load() {
  timeout 90 chromium --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$(mktemp -d -p "$work")" "${sandbox[@]}" \
    --enable-logging=stderr --v=0 --dump-dom "file://$1" >"$1.dom" 2>"$1.log"
}

# What is wrong with a page as loaded, a line each; nothing when all is well.
problems() {
  python3 - "$1.dom" "$work/ids" "$work/vocabulary" <<'EOF'
import collections, html.parser, re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
ids = open(sys.argv[2]).read().split()
elements, attributes, classes = (set(line.split()) for line in open(sys.argv[3]))
found, links, wrong = collections.Counter(), [], []

class Page(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag not in elements:
            wrong.append(f"element <{tag}>")
        for name, value in attrs:
            if name not in attributes:
                wrong.append(f"attribute {name} on <{tag}>")
            elif name == "class" and value not in classes:
                wrong.append(f"class {value!r}")
            elif name == "id":
                found[value] += 1
            elif name == "href":
                links.append(value)

if not dom.strip():
    print("no DOM was dumped")
Page(convert_charrefs=True).feed(dom)
for message in ids:
    if found["m" + message] != 1:
        print(f"message {message} appears {found['m' + message]} times")
for extra in sorted(set(found) - {"m" + m for m in ids}):
    print(f"id {extra!r} is no message")
for link in links:
    if not re.fullmatch(r"#m[0-9]+", link) or found[link[1:]] != 1:
        print(f"link {link!r} leads off the page")
for w in sorted(set(wrong)):
    print(w)
EOF
  grep -h ':CONSOLE' "$1.log" | sed 's/^/console: /'
}

fail=0
load "$work/page.html" || { echo "FAIL chromium could not load the page"; tail -5 "$work/page.html.log"; exit 1; }
found=$(problems "$work/page.html")
if [ -n "$found" ]; then
  echo "FAIL the sample page:"
  echo "$found"
  fail=1
else
  echo "ok   the sample page: $(wc -l <"$work/ids") messages once each, nothing foreign, a quiet console"
fi

load "$work/planted.html" || { echo "FAIL chromium could not load the planted page"; exit 1; }
found=$(problems "$work/planted.html")
for wanted in "element <script>" "element <img>" "attribute onclick" "console: "; do
  if ! grep -qF "$wanted" <<<"$found"; then
    echo "FAIL the planted page is not caught by: $wanted"
    fail=1
  fi
done
[ "$fail" = 0 ] && echo "ok   a planted script, image and handler are caught"
exit "$fail"
