#!/bin/sh
# Compiler launcher of a target stamped in its link (set by
# vestrel_identity_header()):
#
#   sh vestrel-record-compile.sh <key> <header name> [<launcher>...] -- <compiler> <args>...
#
# Every compile of the identity source's language in that target passes
# through here. The identity source's compile is the one whose command has
# the include directory -I.../<key>/placeholder (or .../<key>/<config>/
# placeholder) that the function gives that source alone. For it, this
# writes the placeholder header <header name> in that directory if it is
# missing, and records the command in the file "record" beside it, for the
# link to replay against a freshly stamped header (vestrel-stamp.sh). Then
# every compile runs as the build system gave it, through the project's own
# launcher (ccache, distcc) if it has one.
#
# The record is listed in the compile's dependency file: deleted, it makes
# the build system compile the source again.
#
# The record is a piece of shell: each value single-quoted, so any argument
# survives (spaces, quotes, newlines). The object and dependency-file options
# and the launcher are left out of the command; the dependency file is the
# build system's and must keep naming the placeholder.
set -u
key=$1
name=$2
shift 2

# The launcher's own words come before "--".
launcher_count=0
for arg do
  [ "$arg" = -- ] && break
  launcher_count=$((launcher_count + 1))
done

marker=
for arg do
  case $arg in
    -I*"/$key/placeholder" | -I*"/$key/"*/placeholder | -I"$key/placeholder" | -I"$key/"*/placeholder)
      marker=$arg
      break
      ;;
  esac
done

if [ -n "$marker" ]; then
  # Quotes $1 for the shell: '...' with each ' written as '\''.
  quote() {
    rest=$1 out=
    while :; do
      case $rest in
        *\'*) out=$out${rest%%\'*}\'\\\'\' rest=${rest#*\'} ;;
        *) break ;;
      esac
    done
    printf "'%s%s'" "$out" "$rest"
  }
  dir=${marker#-I}
  dir=${dir%/placeholder}
  mkdir -p "$dir/placeholder" || exit 1
  if [ ! -f "$dir/placeholder/$name" ]; then
    printf '%s\n' \
      "/* Placeholder for $name: the link compiles this source against a fresh one. */" \
      '#ifndef VESTREL_H' '#define VESTREL_H' \
      '#define CODE_GUID {0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00}' \
      '#define COMPILE_TIME_DATE_STR "Thu Jan 01 00:00:00 1970"' \
      '#define COMPILE_TIME_DATE_INT 0x00000000' \
      '#define USER_NAME "Unknown"' '#endif' >"$dir/placeholder/$name.tmp" &&
      mv -f "$dir/placeholder/$name.tmp" "$dir/placeholder/$name" || exit 1
  fi
  {
    printf 'cwd='
    quote "$PWD"
    printf '\nmarker='
    quote "$marker"
    printf '\n'
    skip= n=0 object=
    printf 'set --'
    for arg do
      n=$((n + 1))
      [ $n -le $((launcher_count + 1)) ] && continue
      if [ -n "$skip" ]; then
        [ "$skip" = o ] && object=$arg
        skip=
        continue
      fi
      case $arg in
        -o) skip=o ;;
        -MT | -MQ | -MF) skip=dep ;;
        -MD | -MMD | -MP) ;;
        *)
          printf ' '
          quote "$arg"
          ;;
      esac
    done
    printf '\nobject='
    quote "$object"
    printf '\n'
  } >"$dir/record.tmp" && mv -f "$dir/record.tmp" "$dir/record" || exit 1
fi

# Drop the "--" and run the launcher (if any) with the compiler.
n=0 depfile= skip=
for arg do
  shift
  n=$((n + 1))
  [ $n -eq $((launcher_count + 1)) ] || set -- "$@" "$arg"
  [ "$skip" != -MF ] || depfile=$arg
  skip=$arg
done
[ -n "$marker" ] && [ -n "$depfile" ] || exec "$@"

# The record joins the dependencies the compiler wrote, so that a build
# after it was deleted compiles the source again and writes it anew.
"$@" || exit
if [ -f "$depfile" ]; then
  # The file's last line ends the compiler's one rule: the record continues
  # it, escaped as dependency files are ("\ ", "\#", "$$").
  record=$(printf '%s\n' "$dir/record" | sed 's/[ #]/\\&/g; s/\$/$$/g')
  sed -i '$ s/$/ \\/' "$depfile" && printf ' %s\n' "$record" >>"$depfile" || exit 1
fi
