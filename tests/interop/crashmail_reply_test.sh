#!/usr/bin/env bash
# reply-linker on a real tosser's area whose messages carry MSGID and REPLY
# kludges (written into the texts, which crashmail keeps as they are): a
# REPLY links exactly, a REPLY to a message not in the area links nothing,
# a REPLY wins over a quotation, a message without REPLY is linked by its
# quotation; link-clearer then gives back what the tosser wrote.
#   crashmail_reply_test.sh REPLY_LINKER LINK_CLEARER MSG_THREADS
set -euo pipefail
linker=$1 clearer=$2 threads=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/toss.sh"

id() { printf '\\001MSGID: 2:250/2 %08x\\r' "$1"; }
post "Joe Sysop" "All" "Welcome" \
  "$(id 1)"'Hello all,\n\nWelcome to the new sample echo. Please keep it friendly.\n' NOMSGID
post "Ann Reader" "All" "Re: Welcome" \
  "$(id 2)"'\001REPLY: 2:250/2 00000001\rThanks, glad to be here.\nIs there a file area?\n' NOMSGID
post "Bob Writer" "Ann Reader" "Re: Welcome" \
  "$(id 3)"'Hello Ann,\n\n AR> Thanks, glad to be here.\n\nThere is, on line 2.\n' NOMSGID
post "Cy Reader" "Joe Sysop" "Re: Old news" \
  "$(id 4)"'\001REPLY: 2:250/2 000000ff\rSomething from before this area began.\n' NOMSGID
post "Dee Lurker" "Joe Sysop" "Re: Welcome" \
  "$(id 5)"'\001REPLY: 2:250/2  2\r JS> Welcome to the new sample echo\n\nMe too.\n' NOMSGID

cd "$work/area"
cp -a "$work/area" "$work/tossed"
out=$(run "$linker" "$work/area")
[ -z "$out" ] || { echo "reply-linker printed: $out"; exit 1; }
echo "linked:"; links | tee "$work/linked"
# 3 answers 2 by its REPLY, 4 quotes 3, 5 names a message not here, 6's
# REPLY (3, its serial written otherwise) wins over its quotation of 2.
diff <(printf '%s\n' "2.msg 0 3" "3.msg 2 4" "4.msg 3 0" "5.msg 0 0" "6.msg 3 0") \
     <(grep -v '^1.msg' "$work/linked")
run "$threads" "$work/area"
out=$(run "$clearer" "$work/area")
[ -z "$out" ] || { echo "link-clearer printed: $out"; exit 1; }
diff -r "$work/tossed" "$work/area"
echo "crashmail area with kludges: linked by them, and cleared back to what the tosser wrote"
