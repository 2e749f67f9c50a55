#!/usr/bin/env bash
# msg-threads when its standard output cannot take what it writes: a full
# device or a closed output fails the run with exit code 1 and a line on
# standard error; a reader that went away ends it quietly, as any filter.
set -uo pipefail
threads=$1
area=$2
err=$(mktemp)
trap 'rm -f "$err"' EXIT
fail=0
expect() {  # label, wanted exit code, wanted standard error, got exit code
  local got_err
  got_err=$(cat "$err")
  if [ "$4" != "$2" ] || [ "$got_err" != "$3" ]; then
    echo "FAIL $1: exit $4 (wanted $2), standard error '$got_err' (wanted '$3')"
    fail=1
  else
    echo "ok   $1"
  fi
}
lost="msg-threads: the output could not be written"

if [ -w /dev/full ]; then
  "$threads" "$area" >/dev/full 2>"$err"
  expect "to /dev/full" 1 "$lost" $?
fi
"$threads" "$area" >&- 2>"$err"
expect "to a closed output" 1 "$lost" $?
"$threads" "$area" >/dev/null 2>"$err"
expect "to /dev/null" 0 "" $?

# The reader has gone before the first write. With SIGPIPE at its default
# the program ends by it (128 + 13); with it ignored, by exit code 1. A
# shell started with SIGPIPE ignored cannot give it back its default, so
# either ending is quiet and right here.
(sleep 0.5; exec "$threads" "$area" 2>"$err") | true
code=${PIPESTATUS[0]}
[ "$code" = 1 ] && code=141
expect "into a pipe nobody reads" 141 "" "$code"
(trap '' PIPE; sleep 0.5; exec "$threads" "$area" 2>"$err") | true
expect "into a pipe nobody reads, SIGPIPE ignored" 1 "" "${PIPESTATUS[0]}"
exit $fail
