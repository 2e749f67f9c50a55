#!/usr/bin/env bash
# Interop with a real tosser: crashwrite writes four messages into packets,
# crashmail tosses them into a *.msg area, quote-linker links them, and
# link-clearer must give back exactly what the tosser wrote.
#   crashmail_test.sh QUOTE_LINKER LINK_CLEARER MSG_THREADS
# With MSGLINKS_RUN set, each program runs through that command (given the
# program and the area), as the Windows build does under Wine.
set -euo pipefail
linker=$1 clearer=$2 threads=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/toss.sh"

post "Joe Sysop" "All" "Welcome" \
  'Hello all,\n\nWelcome to the new sample echo. Please keep it friendly and on topic;\nthe moderator reads every message twice a week.\n'
post "Ann Reader" "Joe Sysop" "Re: Welcome" \
  'Hi Joe!\n\n JS> Welcome to the new sample echo. Please keep it friendly\n\nThanks, glad to be here. Is there a file area as well?\n'
post "Bob Writer" "Ann Reader" "Hello Ann" \
  'Hello Ann,\n\n AR> Something Ann never wrote in this echo\n\nJust saying hello.\n'
post "Joe Sysop" "Ann Reader" "Re: Welcome" \
  'Hello Ann,\n\n AR> Thanks, glad to be here. Is there a file area as well?\n\nYes: the files are on line 2.\n'

cd "$work/area"
ls
cp -a "$work/area" "$work/tossed"
echo "as tossed:"; links

out=$(run "$linker" "$work/area")
[ -z "$out" ] || { echo "quote-linker printed: $out"; exit 1; }
echo "linked:"; links | tee "$work/linked"
# 3 quotes 2; 4 is addressed to Ann but quotes nothing of hers; 5 quotes 3.
expected=$(for f in 1.msg; do [ -f "$f" ] && echo "1.msg $(word 1.msg 184) $(word 1.msg 188)"; done
           printf '%s\n' "2.msg 0 3" "3.msg 2 5" "4.msg 0 0" "5.msg 3 0")
diff <(echo "$expected") "$work/linked"

run "$threads" "$work/area"

out=$(run "$clearer" "$work/area")
[ -z "$out" ] || { echo "link-clearer printed: $out"; exit 1; }
diff -r "$work/tossed" "$work/area"
echo "crashmail area: linked as expected, and cleared back to what the tosser wrote"
