#!/usr/bin/env bash
# Pages of reply trees as headless Chromium builds them: the sample page,
# and msg-threads --html on a *.MSG area, a JAM and a Squish base of threads
# of every kind and hostile messages. In each DOM: every message once by
# its id, nothing outside the page's elements, attributes and classes,
# every link to a message of the page, no line on the console; for the
# area and bases, each message under the parent the terminal view shows it
# under. A copy with a script, an image and a handler planted in it, and
# one with a reply moved to another parent, must fail the checks, so that
# they are seen to bite.
#   html_page_browser_test.sh SAMPLE MSG_THREADS
# Exit 77 (skipped) without chromium or python3.
set -uo pipefail
sample=$1
threads=$2

for tool in chromium python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: the page is not checked in a browser"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sample" --vocabulary >"$work/vocabulary" && "$sample" --write "$work/bases" || exit 1

sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)

# Loads a page; its DOM goes to $1.dom, the browser's log to $1.log.
load() {
  timeout 90 chromium --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$(mktemp -d -p "$work")" "${sandbox[@]}" \
    --enable-logging=stderr --v=0 --dump-dom "file://$1" >"$1.dom" 2>"$1.log"
}

# What is wrong with a page as loaded, a line each; nothing when all is
# well. $2: the terminal view of the same area ($3 "view"), or the
# sample's ids ($3 "ids").
problems() {
  python3 - "$1.dom" "$2" "$3" "$work/vocabulary" <<'EOF'
import collections, html.parser, re, sys
dom = open(sys.argv[1], encoding="utf-8").read()
expected = open(sys.argv[2], encoding="utf-8", errors="replace").read()
kind = sys.argv[3]
elements, attributes, classes = (set(line.split()) for line in open(sys.argv[4]))
found, links, wrong, entries = collections.Counter(), [], [], []

# The terminal view's entries, each with its depth: "|   `-- 12  ..." is
# 12 at depth 2, "[10] " gives a depth past the levels drawn.
view = []
for line in expected.splitlines() if kind == "view" else []:
    m = re.fullmatch(r"((?:\|   |    )*)(?:\[([0-9]+)\] )?([|`]-- )?([0-9]+)(?:  (.*))?", line)
    if re.fullmatch(r"[0-9]+ messages?, .*", line):
        break
    if m and m[5] != "(again)":
        depth = 0 if not m[3] else int(m[2]) if m[2] else len(m[1]) // 4 + 1
        view.append((int(m[4]), depth))

class Page(html.parser.HTMLParser):
    open, messages, depth_next = [], 0, False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag not in elements:
            wrong.append(f"element <{tag}>")
        for name, value in attrs.items():
            if name not in attributes:
                wrong.append(f"attribute {name} on <{tag}>")
            elif name == "class" and value not in classes:
                wrong.append(f"class {value!r}")
            elif name == "id":
                found[value] += 1
            elif name == "href":
                links.append(value)
        if tag == "details":
            message = attrs.get("class") == "message"
            self.open.append(message)
            if message:
                entries.append([int(attrs["id"][1:]), self.messages])
                self.messages += 1
        self.depth_next = tag == "span" and attrs.get("class") == "depth"

    def handle_data(self, data):
        if self.depth_next:
            entries[-1][1] = int(data.strip("[]"))
            self.depth_next = False

    def handle_endtag(self, tag):
        if tag == "details" and self.open and self.open.pop():
            self.messages -= 1

def parents(entries):
    path, of = [], {}
    for number, depth in entries:
        del path[depth:]
        of[number] = path[-1] if path else 0
        path.append(number)
    return of

if not dom.strip():
    print("no DOM was dumped")
Page(convert_charrefs=True).feed(dom)
ids = [n for n, _ in view] if kind == "view" else [int(n) for n in expected.split()]
for message in ids:
    if found[f"m{message}"] != 1:
        print(f"message {message} appears {found[f'm{message}']} times")
for extra in sorted(set(found) - {f"m{m}" for m in ids}):
    print(f"id {extra!r} is no message")
for link in links:
    if not re.fullmatch(r"#m[0-9]+", link) or found[link[1:]] != 1:
        print(f"link {link!r} leads off the page")
if kind == "view":
    page, shown = parents(entries), parents(view)
    for number in sorted(shown):
        if page.get(number) != shown[number]:
            print(f"message {number} is under {page.get(number)}, not {shown[number]}")
for w in sorted(set(wrong)):
    print(w)
EOF
  grep -h ':CONSOLE' "$1.log" | sed 's/^/console: /'
}

fail=0
# Checks one page, $1, called $2, against $3 of kind $4 (see problems).
check() {
  if ! load "$1"; then
    echo "FAIL chromium could not load $2"
    tail -5 "$1.log"
    fail=1
    return
  fi
  local found
  found=$(problems "$1" "$3" "$4")
  if [ -n "$found" ]; then
    echo "FAIL $2:"
    echo "$found"
    fail=1
  else
    echo "ok   $2: each message once, nothing foreign, a quiet console"
  fi
}

"$sample" >"$work/sample.html" && "$sample" --ids >"$work/sample.ids" || exit 1
check "$work/sample.html" "the sample page" "$work/sample.ids" ids
for base in area jam/echo squish/echo; do
  page=$work/${base//\//-}.html
  "$threads" "$work/bases/$base" >"$page.view" &&
    "$threads" --html "$work/bases/$base" >"$page" || { echo "FAIL msg-threads on $base"; exit 1; }
  check "$page" "msg-threads --html $base, the terminal view's trees" "$page.view" view
done

sed 's|<h1>|<script>console.log(1)</script><img src="x.png"><h1 onclick="f()">|' \
  "$work/area.html" >"$work/planted.html"
load "$work/planted.html" || { echo "FAIL chromium could not load the planted page"; exit 1; }
found=$(problems "$work/planted.html" "$work/area.html.view" view)
for wanted in "element <script>" "element <img>" "attribute onclick" "console: "; do
  if ! grep -qF "$wanted" <<<"$found"; then
    echo "FAIL the planted page is not caught by: $wanted"
    fail=1
  fi
done
# A reply closed off one level early stands under another parent.
python3 -c '
import sys
page = open(sys.argv[1], encoding="utf-8").read()
entry = "<details class=\"message\""
at = page.index(entry, page.index(entry, page.index(entry) + 1) + 1)
sys.stdout.write(page[:at] + "</details>\n" + page[at:])' "$work/area.html" >"$work/moved.html"
load "$work/moved.html" || { echo "FAIL chromium could not load the moved page"; exit 1; }
found=$(problems "$work/moved.html" "$work/area.html.view" view)
if ! grep -q " is under " <<<"$found"; then
  echo "FAIL a reply under another parent is not caught"
  fail=1
fi
[ "$fail" = 0 ] && echo "ok   a planted script, image and handler, and a reply moved, are caught"
exit "$fail"
