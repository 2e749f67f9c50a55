#!/usr/bin/env bash
# A JAM base that crashmail linked itself (JAM_LINK and JAM_QUICKLINK, as in
# its example configuration): a root and three replies tossed in one run.
# Its linking leaves the first reply out of the chain, and the headers it
# rewrites hold their SubfieldLen sign-extended (0x82 as 0xFFFFFF82).
# reply-linker reads those headers by the low byte, says so once, links the
# whole thread, and changes nothing but link fields and ModCounter: the
# sign-extended lengths stay as they are. Then a second base, whose
# rewritten header holds its text offset and length sign-extended too: that
# message and its replies are linked, one of them by quoting its text.
#   crashmail_jam_link_test.sh REPLY_LINKER MSG_THREADS
set -euo pipefail
linker=$1 threads=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/toss.sh"
use_jam_area
printf 'JAM_LINK\nJAM_QUICKLINK\n' >> "$work/crashmail.prefs"
id() { printf '\\001MSGID: 2:250/2 %08x\\r' "$1"; }
queue "Joe Sysop" "All" "Welcome" "$(id 1)"'Hello all,\n\nWelcome to the new echo.\n'
# Long enough that no text offset crashmail rewrites has a low byte of 128
# or more, which it would damage too.
queue "Ann Reader" "Joe Sysop" "Re: Welcome" \
  "$(id 2)"'\001REPLY: 2:250/2 00000001\rThanks, glad to be here. It took me a while to find this echo, but here I am at last, finally.\n'
queue "Bob Writer" "Joe Sysop" "Re: Welcome" "$(id 3)"'\001REPLY: 2:250/2 00000001\rMe too.\n'
queue "Cy Lurker" "Joe Sysop" "Re: Welcome" "$(id 4)"'\001REPLY: 2:250/2 00000001\rAnd me.\n'
toss_queued

u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
header() { u32 "$base.jdx" $((8 * ($1 - 1) + 4)); }
sublen() { u32 "$base.jhr" $(($(header "$1") + 8)); }
[ "$(sublen 3)" -ge $((0xFFFFFF80)) ] || { echo "crashmail left message 3's SubfieldLen as $(sublen 3)"; exit 1; }

# crashmail's own links: the first reply left out.
out=$(run "$threads" "$base" 2>/dev/null)
want='
 ERROR * Subfield lengths stored sign-extended
1  Joe Sysop -> All: Welcome
|-- 3  Bob Writer -> Joe Sysop: Re: Welcome
`-- 4  Cy Lurker -> Joe Sysop: Re: Welcome
2  Ann Reader -> Joe Sysop: Re: Welcome
4 messages, 2 threads, 2 links'
[ "$out" = "$want" ] || { echo "msg-threads showed crashmail's links as:"; echo "$out"; exit 1; }
echo "crashmail's own links:"
echo "$out"
cp "$base.jhr" "$work/tossed.jhr"
cp "$base.jdx" "$work/tossed.jdx"
cp "$base.jdt" "$work/tossed.jdt"

out=$(run "$linker" "$base" 2>&1)
want=' ERROR * Subfield lengths stored sign-extended
'"$base"'.jhr: 2 headers, read by the low byte'
[ "$out" = "$(printf '\n%s' "$want")" ] || { echo "reply-linker printed:"; echo "$out"; exit 1; }
out=$(run "$threads" "$base" 2>/dev/null)
want='
 ERROR * Subfield lengths stored sign-extended
1  Joe Sysop -> All: Welcome
|-- 2  Ann Reader -> Joe Sysop: Re: Welcome
|-- 3  Bob Writer -> Joe Sysop: Re: Welcome
`-- 4  Cy Lurker -> Joe Sysop: Re: Welcome
4 messages, 1 thread, 3 links'
[ "$out" = "$want" ] || { echo "msg-threads showed after reply-linker:"; echo "$out"; exit 1; }
echo "after reply-linker:"
echo "$out"
cmp "$base.jdx" "$work/tossed.jdx"
cmp "$base.jdt" "$work/tossed.jdt"
[ "$(sublen 3)" = "$(u32 "$work/tossed.jhr" $(($(header 3) + 8)))" ]
# Only ModCounter and link fields (ReplyTo, Reply1st, ReplyNext) differ.
links=""
for n in 1 2 3 4; do links="$links $(header "$n")"; done
changed=$( (cmp -l "$base.jhr" "$work/tossed.jhr" || true) | awk '{ print $1 - 1 }')
for offset in $changed; do
  ok=0
  { [ "$offset" -ge 8 ] && [ "$offset" -lt 12 ]; } && ok=1
  for h in $links; do
    { [ "$offset" -ge $((h + 24)) ] && [ "$offset" -lt $((h + 36)) ]; } && ok=1
  done
  [ "$ok" = 1 ] || { echo "reply-linker changed byte $offset of the .jhr"; exit 1; }
done
[ "$(u32 "$base.jhr" 8)" = $(($(u32 "$work/tossed.jhr" 8) + 1)) ]
echo "crashmail's own JAM links mended, its sign-extended headers read and left as they are"

# The second base: message 3's text starts at 173 and is 136 bytes long,
# both of which crashmail's linking stores sign-extended.
rm -f "$base".*
queue "Joe Sysop" "All" "Welcome" "$(id 17)"'Hello all,\n\nWelcome to the new echo.\n'
queue "Ann Reader" "Joe Sysop" "Re: Welcome" "$(id 18)"'\001REPLY: 2:250/2 00000011\rThanks.\n'
queue "Bob Writer" "Joe Sysop" "Re: Welcome" \
  "$(id 19)"'\001REPLY: 2:250/2 00000011\rHello there, everybody!\n\nI have been looking for an echo like this one.\n'
# No REPLY: linked by quoting message 3's text.
queue "Cy Lurker" "Bob Writer" "Re: Welcome" \
  "$(id 20)"'Hello there, Bob!\n\n BW> I have been looking for an echo like this one\n\nSo have I.\n'
toss_queued
text() { u32 "$base.jhr" $(($(header "$1") + $2)); }
[ "$(text 3 60)" -ge $((0xFFFFFF80)) ] && [ "$(text 3 64)" -ge $((0xFFFFFF80)) ] ||
  { echo "crashmail left message 3's text at $(text 3 60), $(text 3 64) bytes"; exit 1; }
cp "$base.jdx" "$work/tossed.jdx"
cp "$base.jdt" "$work/tossed.jdt"
offset=$(text 3 60) length=$(text 3 64)

out=$(run "$linker" "$base" 2>&1)
want=' ERROR * Subfield lengths stored sign-extended
'"$base"'.jhr: 1 header, read by the low byte

 ERROR * Text offsets or lengths stored sign-extended
'"$base"'.jhr: 1 header, read by the low byte'
[ "$out" = "$(printf '\n%s' "$want")" ] || { echo "reply-linker printed:"; echo "$out"; exit 1; }
out=$(run "$threads" "$base" 2>/dev/null)
want='
 ERROR * Subfield lengths stored sign-extended

 ERROR * Text offsets or lengths stored sign-extended
1  Joe Sysop -> All: Welcome
|-- 2  Ann Reader -> Joe Sysop: Re: Welcome
`-- 3  Bob Writer -> Joe Sysop: Re: Welcome
    `-- 4  Cy Lurker -> Bob Writer: Re: Welcome
4 messages, 1 thread, 3 links'
[ "$out" = "$want" ] || { echo "msg-threads showed after reply-linker:"; echo "$out"; exit 1; }
echo "a base whose text words crashmail stored sign-extended, after reply-linker:"
echo "$out"
cmp "$base.jdx" "$work/tossed.jdx"
cmp "$base.jdt" "$work/tossed.jdt"
[ "$(text 3 60)" = "$offset" ] && [ "$(text 3 64)" = "$length" ]
echo "its sign-extended text words read by the low byte and left as they are"
