# Bash completion for the emag commands (emag-reader, emag-advert, emag-issue, ...), read from
# each command's own --help, so it knows what the command knows: its options, the value an
# option takes ("--out DIR" a folder, "--script FILE" a file, "--video-aspect 4:3|square" one
# of those), and a tool's subcommands (the words after its name, and any options in brackets, in the usage lines).
_emag_complete() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="" cmd="${COMP_WORDS[0]}" help tool value
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  help="$(HOME= XDG_DATA_HOME= "$cmd" --help 2>&1)" || true
  tool="${cmd##*/}"
  tool="${tool#emag-}"
  COMPREPLY=()
  if [[ "$prev" == --* ]]; then
    value="$(grep -oE -- "(^|[[ ])$prev [^] [,]+" <<< "$help" | head -n 1)"
    value="${value##* }"
    if [[ -n "$value" && "$value" != --* ]]; then
      if [[ "$value" == *"|"* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${value//|/ }" -- "$cur")
      elif [[ "$value" == *DIR* ]]; then
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      elif [[ "$value" == *FILE* || "$value" == *.* ]]; then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      fi
      return 0  # a number or a name: nothing to offer
    fi
  fi
  if [[ "$cur" == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(grep -oE -- '--[a-z][a-z0-9-]*' <<< "$help" | sort -u)" -- "$cur")
  elif ((COMP_CWORD == 1)) && grep -qE "(^|[ |])(emag-)?$tool( \[[^]]*\])* [a-z]+( |$)" <<< "$help"; then
    # A subcommand may follow options in brackets: "artpack [--values FILE] export ...".
    mapfile -t COMPREPLY < <(compgen -W "$(grep -oE "(^|[ |])(emag-)?$tool( \[[^]]*\])* [a-z]+" <<< "$help" |
                                          awk '{print $NF}' | sort -u)" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _emag_complete emag-reader emag-advert emag-issue emag-artpack emag-oplrender emag-radmake emag-modplay
