#!/bin/sh
# Checks the object file of one kernel path.
#
# usage: check_path_object.sh OBJDUMP NM OBJECT [REGISTERS]
#
# Fails when the disassembly holds a fused multiply-add (x86: vfmadd...,
# vfnmsub...; aarch64: fmadd, fmla...), when REGISTERS (e.g. %ymm) is given
# and no instruction uses them, or when the object defines a weak function
# (an inline function or template instantiated here): the linker keeps one
# copy of it for the whole program, so another path could end up running
# this path's code. Weak data (nm V, u) is only data and may be shared.
set -eu
objdump=$1 nm=$2 object=$3 registers=${4:-}

listing=$("$objdump" -d "$object")
if printf '%s\n' "$listing" | grep -E 'vfn?m(add|sub)|[[:space:]]fn?m(add|sub|la|ls)[[:space:]]'; then
  echo "fused multiply-add in $object" >&2
  exit 1
fi
if [ -n "$registers" ] && ! printf '%s\n' "$listing" | grep -q -- "$registers"; then
  echo "no instruction on $registers registers in $object" >&2
  exit 1
fi
shared=$("$nm" --defined-only "$object" | awk '$2 == "W"')
if [ -n "$shared" ]; then
  printf 'functions the linker may share between paths in %s:\n%s\n' "$object" "$shared" >&2
  exit 1
fi
