#!/bin/sh
# Stamps a build identity header quietly (run by the rules that
# vestrel_identity_header() adds):
#
#   sh vestrel-stamp.sh <dir> <path> - <vestrel command>...
#       runs Vestrel on <path> in <dir>;
#   sh vestrel-stamp.sh <dir> <path> <record> <vestrel command>...
#       then compiles the identity source again with the command that
#       vestrel-record-compile.sh saved in <record>, the header's directory
#       in place of the placeholder's, over the same object. This runs inside
#       the target's link, just before the linker, so every link carries a
#       header of its own.
#
# <dir> is the top of the build tree and <path> the header's path from there,
# so the name Vestrel is given (which a reproducible build's GUID derives
# from) tells targets and configurations apart but not where the build tree
# is. <vestrel command> is the tool, after an emulator where one is needed.
#
# The object keeps the time the build system's own compile gave it: build
# tools that log when a command started would otherwise take an object
# written during the link for a changed input and link again next time.
#
# Nothing is printed on success; on failure the whole output of Vestrel or
# of the compiler is shown and the status is 1.
set -u
dir=$1
path=$2
record=$3
shift 3
header=$dir/$path
header_dir=${header%/*}

if ! output=$({ mkdir -p "$header_dir" && cd "$dir" && "$@" "$path"; } 2>&1); then
  printf '%s\n' "$output" >&2
  echo "vestrel: stamping $header failed" >&2
  exit 1
fi
[ "$record" != - ] || exit 0

if [ ! -f "$record" ]; then
  echo "vestrel: $record is missing (was the identity source compiled?)" >&2
  exit 1
fi
cwd= marker= object=
. "$record" || exit 1
# The command again, the placeholder's directory swapped for the header's.
for arg do
  shift
  if [ "$arg" = "$marker" ]; then arg=-I$header_dir; fi
  set -- "$@" "$arg"
done
time_ref=$record.time
if ! output=$({ cd "$cwd" && touch -r "$object" "$time_ref" && "$@" -o "$object" &&
  touch -r "$time_ref" "$object" && rm -f "$time_ref"; } 2>&1); then
  printf '%s\n' "$output" >&2
  echo "vestrel: compiling the identity source against $header failed" >&2
  exit 1
fi
