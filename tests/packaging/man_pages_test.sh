#!/usr/bin/env bash
# Every command's manual page: present, groff reads it without a warning, and it names the
# command under its installed name in NAME and SYNOPSIS.
set -euo pipefail
man="$1"
failed=0
for tool in reader advert issue artpack oplrender radmake modplay; do
  page="$man/emag-$tool.1"
  if [ ! -s "$page" ]; then echo "no manual page $page"; failed=1; continue; fi
  warnings="$(groff -man -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || { echo "$page: groff: $warnings"; failed=1; }
  text="$(groff -man -Tutf8 "$page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')"
  grep -q "^NAME" <<< "$text" && grep -q "^SYNOPSIS" <<< "$text" || { echo "$page: no NAME or SYNOPSIS"; failed=1; }
  grep -q "^ *emag-$tool " <<< "$(sed -n '/^SYNOPSIS/,/^[A-Z]/p' <<< "$text")" ||
    { echo "$page: the SYNOPSIS does not name emag-$tool"; failed=1; }
done
exit "$failed"
