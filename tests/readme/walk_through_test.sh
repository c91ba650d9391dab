#!/usr/bin/env bash
# Runs the README's walk-through of making an issue (the sh block after its
# "<!-- walk-through -->" line), every command as it stands, in a scratch folder that holds
# the build and the sample's sources under the names the README uses, with HOME in it.
#   walk_through_test.sh README BUILD_DIR SOURCE_DIR SCRATCH
set -euo pipefail
readme=$1 build=$2 source=$3 scratch=$4
if [ ! -d "$source/build-web/site" ]; then
  echo "no web edition in $source/build-web/site (bash scripts/build-web.sh): the walk-through publishes with it"
  exit 77
fi
rm -rf "$scratch" && mkdir -p "$scratch/home"
ln -s "$build" "$scratch/build"
ln -s "$source/content" "$scratch/content"
commands=$(awk '/^<!-- walk-through -->$/ {on = 1; next} on && /^```sh$/ {inside = 1; next} inside && /^```$/ {exit} inside' "$readme")
[ -n "$commands" ] || { echo "no walk-through in $readme"; exit 1; }
cd "$scratch"
HOME="$scratch/home" bash -euo pipefail -c "$commands" > "$scratch/out" 2>&1 || { cat "$scratch/out"; exit 1; }
# What the walk-through says it makes.
for f in emag/out/issue6/reader.dat emag/shots/menu.png emag/shots/article.png emag/shots/end.png emag/issue6.html \
         emag/shelf/index.html; do
  [ -s "home/$f" ] || { echo "the walk-through made no $f"; cat "$scratch/out"; exit 1; }
done
# The screen file is character and attribute bytes in turn: the characters alone.
perl -0777 -ne 'print join "", map { substr($_, 0, 1) } unpack("(a2)*", $_)' home/emag/shots/menu.screen |
  grep -aq "neonpipe" || { echo "the menu does not show the new name"; exit 1; }
grep -q "<h1>NEONPIPE, issue 6</h1>" home/emag/issue6.html || { echo "the text edition lacks its masthead"; exit 1; }
grep -q 'warning: the drawing draws the name "GLOWTUBE"' "$scratch/out" || { echo "no warning for the old logos"; cat "$scratch/out"; exit 1; }
echo "the walk-through ran: $(grep -c . <<< "$commands") lines"
