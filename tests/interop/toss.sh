# Sourced by the interop tests: skips (exit 77) without crashmail, makes a
# scratch node in $work with one echo area, $work/area, and defines
#   post FROM TO SUBJECT TEXT [NOMSGID]
# which writes one message into a packet with crashwrite and tosses it at
# once, so that message numbers follow the order of the posts, and
#   run PROGRAM AREA...
# which runs a program, through $MSGLINKS_RUN when that is set (the Windows
# build runs its programs under Wine that way), use_jam_area, and
#   queue FROM TO SUBJECT TEXT; toss_queued
# which write messages into packets and toss them all in one run.
if ! command -v crashmail >/dev/null || ! command -v crashwrite >/dev/null; then
  echo "crashmail is not installed (apt-get install crashmail): skipped"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{inbound,outbound,tmp,area,bad,netmail,texts}
sed "s|@WORK@|$work|g" "$here/crashmail.prefs.in" > "$work/crashmail.prefs"

# packet DIR FROM TO SUBJECT TEXT [NOMSGID]: one message in a packet in DIR.
packet() {
  local dir=$1 n=$(( $(ls "$work/texts" | wc -l) + 1 ))
  shift
  printf '%b' "$4" > "$work/texts/$n.txt"
  mkdir -p "$dir"
  crashwrite DIR "$dir" FROMNAME "$1" FROMADDR 2:250/2 TONAME "$2" \
    SUBJECT "$3" AREA SAMPLE ORIGIN "Interop test" TEXT "$work/texts/$n.txt" \
    PKTTOADDR 2:250/1 ${5:-} >/dev/null
}

toss() { crashmail SETTINGS "$work/crashmail.prefs" TOSSDIR "$1" NOSECURITY >/dev/null; }

post() {
  local dir="$work/packets$(( $(ls "$work/texts" | wc -l) + 1 ))"
  packet "$dir" "$@"
  toss "$dir"
}

queue() { packet "$work/queued" "$@" NOMSGID; }
toss_queued() { toss "$work/queued"; }

run() { ${MSGLINKS_RUN:-} "$@"; }

# Makes the echo area a JAM base, $base (the path of its files without
# extension), for the tests of JAM bases; they are skipped where the
# programs run through $MSGLINKS_RUN, which copies a directory.
use_jam_area() {
  if [ -n "${MSGLINKS_RUN:-}" ]; then
    echo "skipped: the Windows run copies a directory, not a base's files"
    exit 77
  fi
  mkdir -p "$work/jam"
  sed -i 's|^AREA "SAMPLE" 2:250/1.0 MSG .*|AREA "SAMPLE" 2:250/1.0 JAM "'"$work"'/jam/echo"|' \
    "$work/crashmail.prefs"
  base="$work/jam/echo"
}

word() { od -An -t d2 -j "$2" -N 2 "$1" | tr -d ' '; }
links() { for f in $(ls *.msg | sort -n); do echo "$f $(word "$f" 184) $(word "$f" 188)"; done; }
