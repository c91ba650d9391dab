#!/usr/bin/env bash
# The bash completion on the build's programs, linked under their installed names: options,
# an option's choices, folders for a DIR, a tool's subcommands.
set -uo pipefail
script="$1" bin="$2" work="$3"
rm -rf "$work" && mkdir -p "$work/cmds" "$work/here/a-folder" && touch "$work/here/a-file"
for tool in reader advert issue artpack oplrender radmake modplay; do ln -s "$bin/$tool" "$work/cmds/emag-$tool"; done
export PATH="$work/cmds:$PATH"
cd "$work/here"
# shellcheck source=/dev/null
source "$script"

failed=0
# complete WORDS... -- EXPECTED...: the words offered for the last word of the line, sorted.
complete_line() {
  local words=() expected=()
  while [ "$1" != "--" ]; do words+=("$1"); shift; done
  shift
  expected=("$@")
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  _emag_complete
  local got
  got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')"
  local want
  want="$(printf '%s\n' "${expected[@]}" | sort | tr '\n' ' ')"
  if [ "$got" != "$want" ]; then
    echo "${words[*]}: offered [$got], expected [$want]"
    failed=1
  fi
}

complete_line emag-reader --vid -- --video --video-aspect --video-scale
complete_line emag-reader --headless --video-aspect "" -- 4:3 square
complete_line emag-reader --headless --out "" -- a-folder
complete_line emag-reader --headless --script a- -- a-file a-folder
complete_line emag-reader --free-memory "" --
complete_line emag-advert --tel -- --telnet
complete_line emag-issue b -- build
complete_line emag-issue sh -- show
complete_line emag-artpack "" -- export import
complete_line emag-modplay --in -- --info
complete_line emag-oplrender --r -- --rate
exit "$failed"
