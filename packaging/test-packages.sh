#!/usr/bin/env bash
# packaging/test-packages.sh BUILD WINDOWS_BUILD
#
# Tests the release packages the way an operator uses them, after
# `cmake --build BUILD --target package` and the same for WINDOWS_BUILD:
# - BUILD/packages/kestrix_<version>_amd64.deb: what it holds and depends on, lintian
#   with no error, then installed with apt-get; the installed kstadd and kestrix
#   convert and report the bundled sample in a fresh directory, giving the bytes the
#   build tree's programs give; the man pages are found; purged, it leaves nothing.
# - WINDOWS_BUILD/packages/kestrix-<version>-win64.zip: what it holds, CR LF text, only
#   system DLLs imported; unpacked into a fresh directory, its programs run the sample
#   under Wine, in a prefix of their own, with the same bytes.
# Needs root, because it installs and purges the package kestrix: run it where that is
# fine, as CI does. It leaves nothing behind, and purges a kestrix that a run cut short
# left installed.
set -euo pipefail

if (($# != 2)); then
  echo "usage: $0 BUILD WINDOWS_BUILD" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/packages/kestrix_${version}_amd64.deb
zip=$windows_build/packages/kestrix-${version}-win64.zip
# The sample target's day: the day after the sample's last call.
today=--today=1994-02-02
nobody=65534

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

[[ $version ]] || fail "no project version in $build/CMakeCache.txt"
[[ -f $deb ]] || fail "$deb is missing: cmake --build $1 --target package"
[[ -f $zip ]] || fail "$zip is missing: cmake --build $2 --target package"
(($(id -u) == 0)) || fail "run as root: the test installs and purges the package kestrix"
for tool in apt-get dpkg-deb lintian man setpriv wine wineboot wineserver \
            x86_64-w64-mingw32-objdump zcat; do
  command -v $tool >/dev/null || fail "$tool is missing"
done

installed_by_us=
wine_prefix=
scratch=$(mktemp -d /tmp/kestrix-packages.XXXXXX)
cleanup() {
  if [[ $installed_by_us ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrix >/dev/null 2>&1 || true
  fi
  if [[ $wine_prefix ]]; then
    WINEPREFIX=$wine_prefix wineserver -k 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
# apt's _apt and lintian's nobody read the packages from here.
chmod 755 "$scratch"

is_installed() {
  [[ $(dpkg-query -W -f='${db:Status-Status}' kestrix 2>/dev/null) == installed ]]
}

# Files (not directories) of a package listing, one a line, sorted.
files_of() {
  sort | sed '/\/$/d'
}

# run_sample DIR KSTADD KESTRIX [RUNNER...]: in DIR, which holds VERI_1.LOG and
# KESTRIX.INI, converts node 1's log and keeps the KESTRIX.DAT written as DIR.DAT, then
# collects it and writes the daily report.
run_sample() {
  local dir=$1 kstadd=$2 kestrix=$3
  shift 3
  (
    cd "$dir"
    run "$@" "$kstadd" 1
    cp KESTRIX.DAT "$dir.DAT"
    run "$@" "$kestrix" COLLECT "$today"
    run "$@" "$kestrix" DAILY "$today"
  )
}

# Runs a program in a sample's directory DIR with its output kept in DIR.log, which a
# failure shows.
run() {
  "$@" >>"$PWD.log" 2>&1 || {
    local status=$?
    cat "$PWD.log" >&2
    fail "$* ended with status $status"
  }
}

# Under Wine a program now and then ends with status 1 before it has written anything;
# such a run is started again, at most twice, as the test harness does.
wine_run() {
  local attempt output status
  for attempt in 1 2 3; do
    status=0
    output=$("$source_dir/cmake/wine-run.sh" "$@" 2>&1) || status=$?
    if ((status != 1)) || [[ $output ]] || ((attempt == 3)); then
      printf '%s' "$output"
      return $status
    fi
    echo "wine ended with status 1 and no output; running $* again" >&2
  done
}

# compare_sample DIR: the bytes DIR's run wrote against the build tree's.
compare_sample() {
  cmp "$scratch/reference.DAT" "$1.DAT" || fail "$1: KESTRIX.DAT differs from the build tree's"
  cmp "$scratch/reference/DAILY.TXT" "$1/DAILY.TXT" ||
    fail "$1: DAILY.TXT differs from the build tree's"
}

# is_crlf FILE: every line ends with CR LF, the last one too.
is_crlf() {
  [[ -s $1 ]] && ! grep -q $'[^\r]$' "$1" && ! grep -q '^$' "$1" &&
    [[ $(tail -c 1 "$1" | od -An -c | tr -d ' ') == '\n' ]]
}

echo "-- the build tree's programs on the sample"
mkdir "$scratch/reference"
cp "$source_dir/examples/VERI_1.LOG" "$source_dir/examples/KESTRIX.INI" "$scratch/reference/"
run_sample "$scratch/reference" "$build/logadder/kstadd" "$build/reports/kestrix"
calls=$(grep -c -- '----------' "$source_dir/examples/VERI_1.LOG")
(($(wc -l <"$scratch/reference.DAT") == calls)) ||
  fail "the build tree's kstadd wrote $(wc -l <"$scratch/reference.DAT") records, not $calls"
grep -q '[0-9]' "$scratch/reference/DAILY.TXT" || fail "the build tree's DAILY.TXT holds no count"

echo "-- $deb: contents and dependencies"
built_deb=$deb
cp "$deb" "$scratch/"
deb=$scratch/$(basename "$deb")
chmod 644 "$deb"
expected_deb_files=$(files_of <<EOF
./usr/bin/kestrix
./usr/bin/kstadd
./usr/share/doc/kestrix/KESTRIX.DOC.gz
./usr/share/doc/kestrix/changelog.gz
./usr/share/doc/kestrix/copyright
./usr/share/doc/kestrix/examples/KESTRIX.INI
./usr/share/doc/kestrix/examples/VERI_1.LOG
./usr/share/man/man1/kestrix.1.gz
./usr/share/man/man1/kstadd.1.gz
EOF
)
deb_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | files_of)
diff <(echo "$expected_deb_files") <(echo "$deb_files") ||
  fail "the package holds other files than the ones above (< wanted, > held)"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libsqlite3-0 libstdc++6; do
  [[ ", $depends," == *", $library "* || ", $depends," == *", $library,"* ]] ||
    fail "Depends lacks $library"
done

echo "-- lintian (as nobody)"
mkdir -m 700 "$scratch/lintian"
chown $nobody:$nobody "$scratch/lintian"
# From a directory nobody may enter: the one we were started in may be closed to it.
(cd "$scratch/lintian" &&
  setpriv --reuid=$nobody --regid=$nobody --clear-groups \
    env HOME="$scratch/lintian" TMPDIR="$scratch/lintian" \
    lintian --fail-on error --display-info --tag-display-limit 0 "$deb") ||
  fail "lintian found errors"

echo "-- apt-get install $deb"
if is_installed; then
  echo "kestrix is installed (a run cut short?): purging it first"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrix
fi
for program in /usr/bin/kstadd /usr/bin/kestrix; do
  [[ ! -e $program ]] || fail "$program is there already, from no package: remove it first"
done
installed_by_us=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
is_installed || fail "kestrix is not installed after apt-get install"
[[ $(command -v kstadd) == /usr/bin/kstadd && $(command -v kestrix) == /usr/bin/kestrix ]] ||
  fail "kstadd and kestrix are not the installed ones on PATH"

zcat /usr/share/doc/kestrix/KESTRIX.DOC.gz | cmp - "$source_dir/KESTRIX.DOC"

echo "-- the installed programs on the installed sample"
mkdir "$scratch/installed"
cp /usr/share/doc/kestrix/examples/VERI_1.LOG /usr/share/doc/kestrix/examples/KESTRIX.INI \
   "$scratch/installed/"
run_sample "$scratch/installed" /usr/bin/kstadd /usr/bin/kestrix
compare_sample "$scratch/installed"

echo "-- man kstadd, man kestrix"
for page in kstadd kestrix; do
  [[ $(man -w $page) == /usr/share/man/man1/$page.1.gz ]] ||
    fail "man -w $page gives $(man -w $page 2>&1)"
  text=$(LC_ALL=C MANPAGER=cat man $page 2>&1)
  head -n 4 <<<"$text"
  grep -Eq "^ *$page +- " <<<"$text" || fail "man $page shows no NAME line for $page"
done

echo "-- apt-get purge kestrix"
package_paths=$(dpkg -L kestrix)
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kestrix
installed_by_us=
! is_installed || fail "kestrix is still installed after apt-get purge"
left=
while IFS= read -r path; do
  [[ $path == /. || ! ( -e $path || -L $path ) ]] && continue
  # A directory that other packages share stays, of course.
  [[ -d $path && ! -L $path ]] && dpkg -S "$path" >/dev/null 2>&1 && continue
  left+=" $path"
done <<<"$package_paths"
[[ -z $left ]] || fail "left behind after purge:$left"

echo "-- $zip: contents, line ends, DLLs"
mkdir "$scratch/windows"
(cd "$scratch/windows" && cmake -E tar xf "$zip")
zip_files=$(cd "$scratch/windows" && find . -mindepth 1 | sort)
expected_zip_files=$(printf './%s\n' KESTRIX.DOC KESTRIX.EXE KESTRIX.INI KSTADD.EXE README.TXT)
diff <(echo "$expected_zip_files") <(echo "$zip_files") ||
  fail "the ZIP holds other files than the ones above (< wanted, > held)"
for text in KESTRIX.DOC KESTRIX.INI README.TXT; do
  is_crlf "$scratch/windows/$text" || fail "$text in the ZIP has lines without CR LF"
done
cmp "$source_dir/KESTRIX.DOC" "$scratch/windows/KESTRIX.DOC"
cmp "$source_dir/examples/KESTRIX.INI" "$scratch/windows/KESTRIX.INI"
for program in KSTADD.EXE KESTRIX.EXE; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$scratch/windows/$program" |
         sed -n 's/^[[:space:]]*DLL Name: //p')
  echo "$program imports: ${dlls//$'\n'/ }"
  [[ $dlls ]] || fail "no imports found in $program"
  while read -r dll; do
    case ${dll,,} in
      kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | shell32.dll | ws2_32.dll | \
        bcrypt.dll | ntdll.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
      *) fail "$program needs $dll, which Windows does not have" ;;
    esac
  done <<<"$dlls"
done

echo "-- the ZIP's programs on the sample, under Wine"
wine_prefix=$scratch/wine/prefix
mkdir -p "$wine_prefix" "$scratch/wine/home" "$scratch/wine/tmp"
export WINEPREFIX=$wine_prefix HOME=$scratch/wine/home TMPDIR=$scratch/wine/tmp
WINEDEBUG=-all wineserver -p </dev/null >/dev/null 2>&1
WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d' \
  wineboot -i </dev/null >/dev/null 2>&1
# As an operator would: the node log goes beside what the ZIP unpacked, KESTRIX.INI is
# the ZIP's own.
cp "$source_dir/examples/VERI_1.LOG" "$scratch/windows/"
run_sample "$scratch/windows" ./KSTADD.EXE ./KESTRIX.EXE wine_run
compare_sample "$scratch/windows"

echo "-- sizes"
stat -c '%s bytes  %n' "$built_deb" "$zip"
echo "Both packages passed."
