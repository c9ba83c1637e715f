# Bash completion of mmbench. The options, subcommands and choices are read
# from the mmbench being completed (its --help, the programs from
# --list-programs), so that they are never out of step with it.
_mmbench() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local help subcommands sub="" word i
  help=$("${COMP_WORDS[0]}" --help 2> /dev/null) || return
  # The subcommands are the unindented words after "Subcommands:".
  subcommands=$(sed -n '/^Subcommands:/,$p' <<< "$help" | grep -E '^[a-z]+$')
  # The options offered are the typed subcommand's; before one is typed,
  # mmbench's own and run's, which runs without one.
  for ((i = 1; i < COMP_CWORD; ++i)); do
    word=${COMP_WORDS[i]}
    if grep -qx -- "$word" <<< "$subcommands"; then
      sub=$word
      break
    fi
  done
  if [[ -n $sub ]]; then
    help=$("${COMP_WORDS[0]}" "$sub" --help 2> /dev/null) || return
  else
    help=$(sed '/^Subcommands:/,$d' <<< "$help"; "${COMP_WORDS[0]}" run --help 2> /dev/null)
  fi
  case $prev in
    --programs)
      # A comma-separated list: the last item is completed.
      local programs prefix=""
      programs=$("${COMP_WORDS[0]}" --list-programs 2> /dev/null | awk '{print $1}')
      [[ $cur == *,* ]] && prefix=${cur%,*},
      mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "$programs" -- "${cur##*,}")
      return
      ;;
    --out | --bin-dir)
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return
      ;;
  esac
  # An option of a few choices lists them in its help line: --bind MODE:{close,spread,none}.
  if [[ $prev == --* ]]; then
    local line
    line=$(grep -E -m 1 -- "^ *$prev [A-Z]+:\{" <<< "$help")
    if [[ -n $line ]]; then
      local choices=${line#*:\{}
      choices=${choices%%\}*}
      mapfile -t COMPREPLY < <(compgen -W "${choices//,/ }" -- "$cur")
      return
    fi
  fi
  if [[ $cur == -* ]]; then
    local options
    options=$(grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' <<< "$help" | tr -d ' ,' | sort -u)
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif ((COMP_CWORD == 1)); then
    mapfile -t COMPREPLY < <(compgen -W "$subcommands" -- "$cur")
  fi
}
# Where nothing above applies (a file operand), bash's own completion.
complete -o bashdefault -o default -F _mmbench mmbench
