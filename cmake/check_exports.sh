#!/bin/sh
# check_exports.sh <nm> <library> <list>: the library's exported symbols (nm -D --defined-only,
# demangled) must be exactly the names in <list>, one a line ('#' starts a comment). Prints what
# differs: lines with '+' are exported but not listed (a leak, or a new export to list), lines
# with '-' are listed but no longer exported.
set -eu
nm_tool=$1 library=$2 list=$3
if [ ! -f "$list" ]; then
  echo "$library has no list of its exports: create $list with the names it should export"
  echo "(its current exports, for a start, are: $nm_tool -D --defined-only -C $library)"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$nm_tool" -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //' | LC_ALL=C sort -u >"$work/actual"
sed -e 's/#.*$//' -e 's/[[:space:]]*$//' -e '/^$/d' "$list" | LC_ALL=C sort -u >"$work/expected"
if ! diff -U0 "$work/expected" "$work/actual" >"$work/diff"; then
  echo "The exports of $library differ from $list:"
  grep -E '^[+-][^+-]' "$work/diff" || true
  exit 1
fi
echo "$library exports exactly the $(wc -l <"$work/expected") names of $list"
