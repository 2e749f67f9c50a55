#!/usr/bin/env bash
# Every area of a crashmail configuration in one command: two *.MSG and two
# JAM areas, packets tossed into them, then reply-linker --areas on that
# configuration links each area exactly as a run naming it alone does;
# with --tags from crashmail's log, only the areas that got mail; and
# link-clearer --areas clears them all. Last, crashmail's own example prefs
# (its paths moved under the scratch directory) are read as they ship.
#   crashmail_areas_test.sh REPLY_LINKER LINK_CLEARER MSG_THREADS
set -euo pipefail
linker=$1 clearer=$2 threads=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/toss.sh"
if [ -n "${MSGLINKS_RUN:-}" ]; then
  echo "skipped: the Windows run copies one directory, not a node's areas"
  exit 77
fi
mkdir -p "$work"/{msg1,msg2,jam,queued}
cat >> "$work/crashmail.prefs" <<EOF
AREA "MSG.ONE" 2:250/1.0 MSG "$work/msg1"
EXPORT 2:250/2.0
AREA "Msg.Two" 2:250/1.0 MSG "$work/msg2"
EXPORT 2:250/2.0
AREA "JAM.ONE" 2:250/1.0 JAM "$work/jam/one"
EXPORT 2:250/2.0
AREA "JAM.TWO" 2:250/1.0 JAM "$work/jam/two"
EXPORT 2:250/2.0
AREA "JAM.QUIET" 2:250/1.0 JAM "$work/jam/quiet"
EXPORT 2:250/2.0
EOF

# area_packet AREA FROM TO SUBJECT TEXT: a message for AREA in a packet of
# its own, queued for one toss.
area_packet() {
  local n=$(( $(ls "$work/texts" | wc -l) + 1 ))
  printf '%b' "$5" > "$work/texts/$n.txt"
  crashwrite DIR "$work/queued" FROMNAME "$2" FROMADDR 2:250/2 TONAME "$3" \
    SUBJECT "$4" AREA "$1" ORIGIN "Interop test" TEXT "$work/texts/$n.txt" \
    PKTTOADDR 2:250/1 NOMSGID >/dev/null
}
id() { printf '\\001MSGID: 2:250/2 %08x\\r' "$1"; }
reply() { printf '\\001REPLY: 2:250/2 %08x\\r' "$1"; }
serial=0
thread() {
  local area=$1 root=$((serial + 1))
  serial=$((serial + 1))
  area_packet "$area" "Joe Sysop" "All" "Welcome to $area" \
    "$(id $root)"'Hello all,\n\nWelcome to the new echo, the place to talk.\n'
  serial=$((serial + 1))
  area_packet "$area" "Ann Reader" "Joe Sysop" "Re: Welcome" \
    "$(id $serial)$(reply $root)"'Thanks, glad to be here. It took me a while to find this echo.\n'
  serial=$((serial + 1))
  # No kludge: the quote rule finds its parent, by a line from past the
  # first 20 bytes of its text.
  area_packet "$area" "Bob Writer" "Ann Reader" "Re: Welcome" \
    'Hi Ann, and hello to the rest of you in here,\n\n AR> It took me a while to find this echo.\n\nMe too.\n'
}
for area in MSG.ONE Msg.Two JAM.ONE JAM.TWO; do thread "$area"; done
thread Msg.Two
toss_queued
ls "$work/jam/one.jhr" "$work/jam/two.jhr" >/dev/null
[ ! -e "$work/jam/quiet.jhr" ]

# A copy of the node to link area by area, and one for the tag list.
snapshot() {
  (cd "$1" && for f in msg1/*.msg msg2/*.msg jam/*.jhr jam/*.jdt jam/*.jdx; do
     [ -e "$f" ] && echo "$f $(cksum < "$f")"; done)
}
cp -a "$work" "$work.single"
cp -a "$work" "$work.tagged"
sed -i "s|$work/|$work.tagged/|g" "$work.tagged/crashmail.prefs"
trap 'rm -rf "$work" "$work.single" "$work.tagged"' EXIT

out=$("$linker" --areas "$work/crashmail.prefs" 2>&1)
[ -z "$out" ] || { echo "reply-linker --areas printed:"; echo "$out"; exit 1; }
for area in msg1 msg2 jam/one jam/two; do
  "$linker" "$work.single/$area" >/dev/null 2>&1
done
[ "$(snapshot "$work")" = "$(snapshot "$work.single")" ] ||
  { echo "--areas and the single-area runs linked differently"; exit 1; }
[ "$(snapshot "$work")" != "$(snapshot "$work.tagged")" ]
for area in msg1 msg2; do
  out=$("$threads" "$work/$area" | tail -n 1)
  case $area in
    msg1) want="3 messages, 1 thread, 2 links" ;;
    msg2) want="6 messages, 2 threads, 4 links" ;;
  esac
  [ "$out" = "$want" ] || { echo "$area after --areas: $out"; exit 1; }
done
out=$("$threads" "$work/jam/one" | tail -n 1)
[ "$out" = "3 messages, 1 thread, 2 links" ] || { echo "jam/one after --areas: $out"; exit 1; }
echo "reply-linker --areas linked the four areas as the single runs did"

# crashmail's log names each area that got mail: those tags, in another
# case, link only those areas.
grep -q ' Area JAM.ONE -- ' "$work.tagged/crashmail.log"
sed -n 's/.* Area \([^ ]*\) -- .*/\1/p' "$work.tagged/crashmail.log" | sort -u |
  grep -v -x 'JAM.TWO' | tr 'A-Z' 'a-z' > "$work/tags"
printf 'NO.SUCH.AREA\n' >> "$work/tags"
set +e
out=$("$linker" --areas "$work.tagged/crashmail.prefs" --tags - < "$work/tags" 2>&1)
code=$?
set -e
want='
 ERROR * Tag not in the area list
standard input:4: NO.SUCH.AREA'
[ "$code" = 8 ] && [ "$out" = "$want" ] ||
  { echo "--tags gave $code:"; echo "$out"; exit 1; }
cmp "$work.tagged/jam/one.jhr" "$work/jam/one.jhr"
cmp "$work.tagged/msg2/4.msg" "$work/msg2/4.msg"
! cmp -s "$work.tagged/jam/two.jhr" "$work/jam/two.jhr"
echo "with crashmail's log as the tag list, only the areas named were linked"

"$clearer" --areas "$work/crashmail.prefs"
for area in msg1 msg2; do
  [ "$("$threads" "$work/$area" | tail -n 1 | sed 's/.*, //')" = "0 links" ]
done
[ "$("$threads" "$work/jam/two" | tail -n 1 | sed 's/.*, //')" = "0 links" ]
echo "link-clearer --areas cleared every area"

# The example prefs crashmail ships, as they are but for where the areas
# lie: all JAM, beside a template and settings this test does not know.
example=/usr/share/doc/crashmail/example.prefs.gz
if [ -e "$example" ]; then
  zcat "$example" | sed "s|/var/spool/ftn/msg|$work/example|g" > "$work/example.prefs"
  mkdir -p "$work/example"
  # JAM.TWO as tossed: the tag list left it alone.
  for ext in jhr jdt jdx; do cp "$work.tagged/jam/two.$ext" "$work/example/R20_INTRESSE.$ext"; done
  out=$("$linker" --areas "$work/example.prefs" 2>&1)
  [ -z "$out" ] || { echo "on the example prefs:"; echo "$out"; exit 1; }
  cmp "$work/example/R20_INTRESSE.jhr" "$work.single/jam/two.jhr"
  set +e
  out=$(printf 'r20_trashcan\n' | "$linker" --areas "$work/example.prefs" --tags - 2>&1)
  code=$?
  set -e
  want="R20_TRASHCAN ($work/example/R20_TRASHCAN)

 ERROR * No message in that path"
  [ "$code" = 8 ] && [ "$out" = "$want" ] ||
    { echo "the example prefs with a tag of an empty area gave $code:"; echo "$out"; exit 1; }
  echo "crashmail's example prefs read: its one base linked, the others not there yet"
fi
