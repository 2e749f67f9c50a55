#!/usr/bin/env bash
# Fails when a manual page draws any warning from mandoc (or, without
# mandoc, from groff); skips when neither is installed.
set -euo pipefail
if ! command -v mandoc >/dev/null && ! command -v groff >/dev/null; then
  echo "skipped: neither mandoc nor groff is installed (apt-get install mandoc)"
  exit 77
fi
status=0
for page in "$@"; do
  if command -v mandoc >/dev/null; then
    out=$(mandoc -Tlint -Wstyle "$page" 2>&1 || true)
  else
    out=$(groff -man -Tutf8 -ww -z "$page" 2>&1 || true)
  fi
  if [ -n "$out" ]; then
    echo "$out"
    status=1
  fi
done
exit $status
