#!/usr/bin/env bash
# A large area as a real tosser writes it: 2,400 messages tossed by crashmail,
# most of them replies quoting an earlier one, some with REPLY kludges, a few
# read-only. Each program runs on a copy one file at a time and on copies
# with several threads (the default, which an area this size gets, and 5):
# output and every file's bytes must be the same.
#   crashmail_parallel_test.sh QUOTE_LINKER REPLY_LINKER LINK_CLEARER
set -euo pipefail
quote=$1 reply=$2 clearer=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/toss.sh"

names=("Joe Sysop" "Ann Reader" "Bob Writer" "Cy Reader" "Dee Lurker" "Ed Rider")
words=(the modem echo line node point mail file and to of is in that it for you was
       with on as have but be they at this from not by what all were when we there)
RANDOM=7
sentence() {
  local s="" i
  for ((i = 0; i < 12; i++)); do s+="${words[RANDOM % ${#words[@]}]} "; done
  printf '%s' "$s"
}
count=2400
declare -a lines authors
mkdir -p "$work/batch"
for ((n = 1; n <= count; n++)); do
  author=$((RANDOM % 6))
  own="$(sentence)$n"
  text="" to="All" subject="Chat"
  text+=$(printf '\\001MSGID: 2:250/2 %08x\\r' "$n")
  if ((n > 1 && RANDOM % 10 < 7)); then
    target=$((n - 1 - (RANDOM % 3 == 0 ? RANDOM % (n - 1) : RANDOM % (n - 1 < 20 ? n - 1 : 20))))
    to=${names[${authors[target]}]} subject="Re: Chat"
    ((RANDOM % 5 == 0)) && text+=$(printf '\\001REPLY: 2:250/2 %08x\\r' "$target")
    text+="Hello,\n\n XY> ${lines[target]:RANDOM % 20:25}\n\n"
  fi
  text+="$own\n$(sentence)\n$(sentence)\n"
  lines[n]=$own authors[n]=$author
  printf '%b' "$text" > "$work/texts/$n.txt"
  crashwrite DIR "$work/batch" FROMNAME "${names[author]}" FROMADDR 2:250/2 TONAME "$to" \
    SUBJECT "$subject" AREA SAMPLE ORIGIN "Interop test" TEXT "$work/texts/$n.txt" \
    PKTTOADDR 2:250/1 NOMSGID >/dev/null
  # One packet a toss keeps the message numbers in the order of the posts.
  crashmail SETTINGS "$work/crashmail.prefs" TOSSDIR "$work/batch" NOSECURITY >/dev/null
done
cd "$work/area"
[ "$(ls | grep -c '\.msg$')" -ge "$count" ] || { echo "crashmail tossed too few messages"; exit 1; }
for n in $(seq 17 97 $count); do chmod 0444 "$n.msg"; done

# Runs PROGRAM with MSGLINKS_JOBS=JOBS ("" leaves it unset) on a fresh copy
# of AREA in DIR; its output goes to DIR.out.
run_on_copy() {
  local program=$1 jobs=$2 area=$3 dir=$4
  rm -rf "$dir"
  cp -a "$area" "$dir"
  local status=0
  if [ -n "$jobs" ]; then
    MSGLINKS_JOBS=$jobs run "$program" "$dir" > "$dir.out" || status=$?
  else
    (unset MSGLINKS_JOBS; run "$program" "$dir" > "$dir.out") || status=$?
  fi
  # reply-linker says with 9 that the read-only files were not linked.
  local want=0
  [ "$program" = "$reply" ] && want=9
  [ "$status" -eq "$want" ] ||
    { echo "$(basename "$program") ended with $status, not $want"; exit 1; }
}

for program in "$quote" "$reply" "$clearer"; do
  area="$work/area"
  if [ "$program" = "$clearer" ]; then area="$work/one-linked"; fi
  run_on_copy "$program" 1 "$area" "$work/one"
  for jobs in "" 5; do
    run_on_copy "$program" "$jobs" "$area" "$work/many"
    cmp "$work/one.out" "$work/many.out" ||
      { echo "$(basename "$program") with MSGLINKS_JOBS=${jobs:-unset}: the output differs"; exit 1; }
    diff -r "$work/one" "$work/many" >/dev/null ||
      { echo "$(basename "$program") with MSGLINKS_JOBS=${jobs:-unset}: the files differ"; exit 1; }
  done
  grep -q "File Open" "$work/one.out" ||
    { echo "$(basename "$program"): no read-only file was refused"; exit 1; }
  if [ "$program" = "$quote" ]; then
    rm -rf "$work/one-linked"
    cp -a "$work/one" "$work/one-linked"
    changed=$({ diff -rq "$work/area" "$work/one" || true; } | wc -l)
    [ "$changed" -gt 1000 ] || { echo "quote-linker changed only $changed files"; exit 1; }
  fi
done
echo "crashmail area of $count messages: the same output and bytes on one thread and on several"
