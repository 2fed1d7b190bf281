#!/bin/sh
# Compiler launcher of a target's identity source (set by
# vestrel_identity_header()): sh vestrel-record-compile.sh <compiler> <args>...
#
# Writes the compile command, as the build system gave it, into
# <object>.vestrel beside the object named by -o: first the working
# directory, then the compiler and each argument on a line of its own, with
# the object and dependency-file options left out. The link step replays it
# against a freshly stamped header (vestrel-stamp.sh). Then runs the compile
# itself, so the build system gets the object and the dependency file it
# expects.
set -u

object=
skip=
for arg in "$@"; do
  if [ -n "$skip" ]; then
    if [ "$skip" = o ]; then object=$arg; fi
    skip=
    continue
  fi
  case $arg in
    -o) skip=o ;;
    -MT | -MQ | -MF) skip=dep ;;
  esac
done
if [ -z "$object" ]; then
  echo "vestrel: no -o in the compile command of the identity source: $*" >&2
  exit 1
fi

record=$object.vestrel
{
  pwd
  skip=
  for arg in "$@"; do
    if [ -n "$skip" ]; then
      skip=
      continue
    fi
    case $arg in
      -o | -MT | -MQ | -MF) skip=1 ;;
      -MD | -MMD | -MP) ;;
      *) printf '%s\n' "$arg" ;;
    esac
  done
} >"$record.tmp" && mv -f "$record.tmp" "$record" || exit 1

exec "$@"
