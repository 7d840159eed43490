#!/usr/bin/env bash
# Unpacks a DJGPP cross toolchain kit's tarball (djgpp-toolchain.tar.xz, whose one top
# directory is djgpp/, with CWSDPMI.EXE in djgpp/dos/) to DIR, for the preset "dos",
# which looks in build-dos/djgpp. A DIR unpacked from the same tarball is left as it is.
set -euo pipefail
tarball=${1:?usage: unpack-djgpp.sh TARBALL DIR}
dir=${2:?usage: unpack-djgpp.sh TARBALL DIR}
stamp=$(sha256sum "$tarball" | cut -d ' ' -f 1)
if [[ -x $dir/bin/i586-pc-msdosdjgpp-g++ && -f $dir/.from && "$(cat "$dir/.from")" == "$stamp" ]]; then
  exit 0
fi
parent=$(dirname "$dir")
mkdir -p "$parent"
work=$(mktemp -d "$parent/.djgpp.XXXXXX")
trap 'rm -rf "$work"' EXIT
tar -xJf "$tarball" -C "$work"
[[ -x $work/djgpp/bin/i586-pc-msdosdjgpp-g++ ]] || { echo "$tarball holds no djgpp/ toolchain" >&2; exit 1; }
rm -rf "$dir"
mv "$work/djgpp" "$dir"
echo "$stamp" >"$dir/.from"
