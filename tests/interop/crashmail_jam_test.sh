#!/usr/bin/env bash
# A JAM base as a real tosser writes it: crashmail tosses a root and three
# replies into a JAM area, with MSGID and REPLY subfields; msg-threads shows
# them. A ReplyTo then set by hand, which no reply chain holds, is shown as
# such; link-clearer zeroes it, adds one to ModCounter and changes no other
# byte of the base. reply-linker then links the thread, chains and all,
# and link-clearer gives back the tossed bytes but for ModCounter.
#   crashmail_jam_test.sh LINK_CLEARER MSG_THREADS REPLY_LINKER
set -euo pipefail
clearer=$1 threads=$2 linker=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/toss.sh"
use_jam_area
id() { printf '\\001MSGID: 2:250/2 %08x\\r' "$1"; }
post "Joe Sysop" "All" "Welcome" "$(id 1)"'Hello all,\n\nWelcome to the new echo.\n' NOMSGID
post "Ann Reader" "Joe Sysop" "Re: Welcome" \
  "$(id 2)"'\001REPLY: 2:250/2 00000001\rThanks, glad to be here.\n' NOMSGID
post "Bob Writer" "Joe Sysop" "Re: Welcome" \
  "$(id 3)"'\001REPLY: 2:250/2 00000001\rMe too.\n' NOMSGID
post "Cy Lurker" "Joe Sysop" "Re: Welcome" \
  "$(id 4)"'\001REPLY: 2:250/2 00000001\rAnd me.\n' NOMSGID
[ -f "$base.jhr" ] && [ -f "$base.jdx" ] && [ -f "$base.jdt" ]

u32() { od -An -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }
put32() { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($2 & 255)) $(($2 >> 8 & 255)) \
  $(($2 >> 16 & 255)) $(($2 >> 24 & 255)))" |
  dd of="$1" bs=1 seek="$3" conv=notrunc status=none; }

out=$(run "$threads" "$base")
want='1  Joe Sysop -> All: Welcome
2  Ann Reader -> Joe Sysop: Re: Welcome
3  Bob Writer -> Joe Sysop: Re: Welcome
4  Cy Lurker -> Joe Sysop: Re: Welcome
4 messages, 4 threads, 0 links'
[ "$out" = "$want" ] || { echo "msg-threads showed:"; echo "$out"; exit 1; }

# Message 2 (index record 1) answers 1, and no chain says so.
header2=$(u32 "$base.jdx" 12)
put32 "$base.jhr" 1 $((header2 + 24))
cp "$base.jhr" "$work/set.jhr"
cp "$base.jdx" "$work/set.jdx"
cp "$base.jdt" "$work/set.jdt"
out=$(run "$threads" "$base")
want='1  Joe Sysop -> All: Welcome
`-- 2  Ann Reader -> Joe Sysop: Re: Welcome
3  Bob Writer -> Joe Sysop: Re: Welcome
4  Cy Lurker -> Joe Sysop: Re: Welcome
4 messages, 3 threads, 1 link
broken link: 2 answers 1, but 1'"'"'s reply chain leaves it out'
[ "$out" = "$want" ] || { echo "msg-threads showed:"; echo "$out"; exit 1; }

modcounter=$(u32 "$base.jhr" 8)
out=$(run "$clearer" "$base")
[ -z "$out" ] || { echo "link-clearer printed: $out"; exit 1; }
[ "$(u32 "$base.jhr" $((header2 + 24)))" = 0 ]
[ "$(u32 "$base.jhr" 8)" = $((modcounter + 1)) ]
cmp "$base.jdx" "$work/set.jdx"
cmp "$base.jdt" "$work/set.jdt"
# Only the bytes of ModCounter and of that ReplyTo differ.
changed=$( (cmp -l "$base.jhr" "$work/set.jhr" || true) | awk '{ print $1 - 1 }' | tr '\n' ' ')
for offset in $changed; do
  if ! { [ "$offset" -ge 8 ] && [ "$offset" -lt 12 ]; } &&
     ! { [ "$offset" -ge $((header2 + 24)) ] && [ "$offset" -lt $((header2 + 28)) ]; }; then
    echo "link-clearer changed byte $offset of the .jhr"; exit 1
  fi
done

tossed_modcounter=$(u32 "$base.jhr" 8)
out=$(run "$linker" "$base")
[ -z "$out" ] || { echo "reply-linker printed: $out"; exit 1; }
out=$(run "$threads" "$base")
want='1  Joe Sysop -> All: Welcome
|-- 2  Ann Reader -> Joe Sysop: Re: Welcome
|-- 3  Bob Writer -> Joe Sysop: Re: Welcome
`-- 4  Cy Lurker -> Joe Sysop: Re: Welcome
4 messages, 1 thread, 3 links'
[ "$out" = "$want" ] || { echo "msg-threads showed after reply-linker:"; echo "$out"; exit 1; }
# The chain: 1's Reply1st is 2, then 3, then 4.
header1=$(u32 "$base.jdx" 4)
header3=$(u32 "$base.jdx" 20)
[ "$(u32 "$base.jhr" $((header1 + 28)))" = 2 ]
[ "$(u32 "$base.jhr" $((header2 + 32)))" = 3 ]
[ "$(u32 "$base.jhr" $((header3 + 32)))" = 4 ]
[ "$(u32 "$base.jhr" 8)" = $((tossed_modcounter + 1)) ]
out=$(run "$clearer" "$base")
[ -z "$out" ] || { echo "link-clearer printed: $out"; exit 1; }
put32 "$work/set.jhr" 0 $((header2 + 24))
put32 "$work/set.jhr" $((tossed_modcounter + 2)) 8
cmp "$base.jhr" "$work/set.jhr"
echo "crashmail's JAM base: shown, cleared byte-exactly, linked with whole chains and cleared back"
