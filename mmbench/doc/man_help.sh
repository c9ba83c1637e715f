#!/bin/sh
# The help help2man makes the man page of: mmbench's own options, then a
# section for each subcommand with its options, from `mmbench SUB --help`
# (mmbench --help lists every subcommand's options under one heading, which
# help2man would run into one flat list). Of --version the first line, the
# page's footer: help2man would append the second (the compiler) to the last
# subcommand's section.
#
# usage: man_help.sh MMBENCH --help|--version
mmbench=$1
if [ "$2" = --version ]; then
  version=$("$mmbench" --version) || exit
  printf '%s\n' "$version" | head -n 1
  exit
fi
help=$("$mmbench" --help) || exit
printf '%s\n' "$help" | sed '/^Subcommands:/,$d'
for sub in $(printf '%s\n' "$help" | sed -n '/^Subcommands:/,$p' | grep -E '^[a-z]+$'); do
  # help2man starts a section at *NAME*, takes a line "Options:" for its
  # own OPTIONS section, and a line ending in a colon before an indented one
  # for a subsection. Each subcommand's --help line is the page's.
  printf '\n*mmbench %s*\n' "$sub"
  "$mmbench" "$sub" --help | grep -v -- '^  -h,--help,--help-all ' |
    sed -E "s/^Usage:/\nUsage:/; s/^Options:\$/Options of mmbench $sub:/" |
    sed -E "/^Options of mmbench $sub:\$/{N;/:\\n\$/d}"
done
