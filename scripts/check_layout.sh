#!/usr/bin/env bash
# Checks every #include "..." of the libraries, the programs and mmbench
# against the layout CONTRIBUTING.md states: its tables of the libraries, the
# programs and mmbench's layers, in their order. A file may include its own
# folder's headers, a library one above its own in the table, and a layer
# of mmbench one above its own; a program any library, mmbench's main any
# layer. Nothing includes another program's folder. Each include that breaks
# this is named with its file and line; the status is 1 then, 0 when all hold.
# Headers found in no folder of the tables (the system's, the generated
# commit header) are left alone; the tests may include any folder.
#
# usage: scripts/check_layout.sh [source-dir]   (default: the checkout holding this script)
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
[[ -f CONTRIBUTING.md ]] || { echo "check_layout: no CONTRIBUTING.md in $root" >&2; exit 2; }

declare -A kind rank
# read_table <heading> <kind> <first rank>: the folders of the table under
# the heading, in its order, by the backquoted names of each row's first cell.
read_table() {
  local heading=$1 what=$2 n=$3 inside=0 line cell name found=0
  while IFS= read -r line; do
    if [[ $line == "### $heading" ]]; then inside=1; continue; fi
    [[ $inside == 1 && $line == "#"* ]] && break
    [[ $inside == 1 && $line == '| `'* ]] || continue
    cell=${line#|}
    cell=${cell%%|*}
    while [[ $cell =~ \`([^\`]+)\` ]]; do
      name=${BASH_REMATCH[1]%/}
      [[ $what == layer ]] && name=mmbench/$name
      kind[$name]=$what
      rank[$name]=$n
      found=1
      cell=${cell#*"${BASH_REMATCH[0]}"}
    done
    n=$((n + 1))
  done < CONTRIBUTING.md
  [[ $found == 1 ]] || { echo "check_layout: CONTRIBUTING.md has no table under '### $heading'" >&2; exit 2; }
}
read_table "The libraries" library 0
read_table "The programs" program 1000
read_table "mmbench's layers" layer 2000

# folder_of <path>: the longest folder of the tables that holds <path>.
folder_of() {
  local dir=${1%/*}
  while [[ -n $dir && $dir != "$1" ]]; do
    [[ -n ${kind[$dir]+set} ]] && { echo "$dir"; return; }
    [[ $dir == */* ]] || break
    dir=${dir%/*}
  done
}

mapfile -t files < <(for f in "${!kind[@]}"; do
  [[ -d $f ]] && find "$f" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.in' \)
done | sort -u)

# Headers by file name, for the includes by name alone that the libraries'
# include folders resolve.
declare -A by_name
for f in "${files[@]}"; do
  case $f in *.h | *.hpp) by_name[${f##*/}]=$f ;; esac
done

status=0
checked=0
for f in "${files[@]}"; do
  from=$(folder_of "$f")
  if [[ $from != "${f%/*}" ]]; then
    echo "$f: its folder is in none of CONTRIBUTING.md's layout tables"
    status=1
    continue
  fi
  while IFS=: read -r line text; do
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    inc=${BASH_REMATCH[1]}
    target=""
    if [[ $inc == */* && -f mmbench/$inc ]]; then
      target=mmbench/$inc
    elif [[ -f ${f%/*}/$inc ]]; then
      target=${f%/*}/$inc
    elif [[ -n ${by_name[${inc##*/}]+set} && $inc != */* ]]; then
      target=${by_name[${inc##*/}]}
    fi
    [[ -n $target ]] || continue
    checked=$((checked + 1))
    to=$(folder_of "$target")
    [[ -z $to || $to == "$from" ]] && continue
    why=""
    case ${kind[$to]}:${kind[$from]} in
      program:*) why="a header of the program $to/, which no other folder may include" ;;
      library:library) ((rank[$to] < rank[$from])) || why="$to/ comes after $from/ among the libraries" ;;
      library:*) ;;
      layer:layer) ((rank[$to] < rank[$from])) || why="the layer $to/ comes after $from/" ;;
      layer:program) [[ $from == mmbench ]] || why="a layer of mmbench, which only mmbench may include" ;;
      layer:library) why="a layer of mmbench, which no library may include" ;;
    esac
    if [[ -n $why ]]; then
      echo "$f:$line: includes \"$inc\": $why (CONTRIBUTING.md, Layout)"
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f")
done
[[ $status == 0 ]] && echo "check_layout: $checked includes of ${#files[@]} files follow CONTRIBUTING.md's layout"
exit $status
