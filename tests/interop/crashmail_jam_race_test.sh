#!/usr/bin/env bash
# crashmail tossing into a JAM base while reply-linker runs on it again and
# again: the two take turns by the lock on byte 0 of the .jhr (crashmail
# waits for the linker's). No run prints a line, every tossed message is
# there afterwards, and after one more run the links are consistent: one
# thread, no broken link. That the lock is taken and waited for is shown by
# the tests that hold it from another process.
#   crashmail_jam_race_test.sh REPLY_LINKER MSG_THREADS
set -euo pipefail
linker=$1 threads=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/toss.sh"
use_jam_area
count=24
id() { printf '\\001MSGID: 2:250/2 %08x\\r' "$1"; }
post "Joe Sysop" "All" "Welcome" "$(id 1)"'Hello all,\n\nWelcome to the new echo.\n' NOMSGID
(
  for n in $(seq 2 "$count"); do
    post "Reader $n" "Joe Sysop" "Re: Welcome" \
      "$(id "$n")"'\001REPLY: 2:250/2 00000001\rThanks, number '"$n"'.\n' NOMSGID
  done
) &
tosser=$!
runs=0
while kill -0 "$tosser" 2>/dev/null; do
  out=$("$linker" "$base") || { echo "reply-linker ended with $? while crashmail tossed: $out"; exit 1; }
  [ -z "$out" ] || { echo "reply-linker printed while crashmail tossed: $out"; exit 1; }
  runs=$((runs + 1))
done
wait "$tosser"
out=$("$linker" "$base")
[ -z "$out" ] || { echo "reply-linker printed: $out"; exit 1; }
shown=$("$threads" "$base")
summary=$(printf '%s\n' "$shown" | grep ' messages, ')
[ "$summary" = "$count messages, 1 thread, $((count - 1)) links" ] ||
  { echo "msg-threads showed:"; echo "$shown"; exit 1; }
if printf '%s\n' "$shown" | grep -q 'broken link'; then
  echo "msg-threads showed:"; echo "$shown"; exit 1
fi
echo "crashmail tossed $count messages while reply-linker ran $runs times: all there, links consistent"
