#!/bin/sh
# Stamps a build identity header quietly (run by the rules that
# vestrel_identity_header() adds):
#
#   sh vestrel-stamp.sh <vestrel> <header>
#       runs Vestrel on <header>;
#   sh vestrel-stamp.sh <vestrel> <header> <record> <object>
#       then compiles the identity source into <object> with the command
#       vestrel-record-compile.sh saved in <record>, the header's directory
#       searched first. This runs inside the target's link, just before the
#       linker, so every link carries a header of its own and nothing else.
#
# Vestrel runs in the header's directory with the bare file name, so the
# header's first comment names the file rather than the build directory.
# Nothing is printed on success; on failure the whole output of Vestrel or
# of the compiler is shown and the status is 1.
set -u
vestrel=$1
header=$2
# The header's path is absolute: split it without starting a process.
header_dir=${header%/*}
header_name=${header##*/}

if ! output=$({ cd "$header_dir" && "$vestrel" "$header_name"; } 2>&1); then
  printf '%s\n' "$output" >&2
  echo "vestrel: stamping $header failed" >&2
  exit 1
fi
[ $# -ge 4 ] || exit 0

record=$3
object=$4
if [ ! -f "$record" ]; then
  echo "vestrel: $record is missing (was the identity source compiled?)" >&2
  exit 1
fi
set --
{
  IFS= read -r cwd
  IFS= read -r compiler
  while IFS= read -r arg; do set -- "$@" "$arg"; done
} <"$record"
if ! output=$({ cd "$cwd" && "$compiler" "-I$header_dir" "$@" -o "$object"; } 2>&1); then
  printf '%s\n' "$output" >&2
  echo "vestrel: compiling the identity source against $header failed" >&2
  exit 1
fi
