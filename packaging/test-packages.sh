#!/usr/bin/env bash
# packaging/test-packages.sh BUILD WINDOWS_BUILD [DOS_BUILD]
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
# - DOS_BUILD/packages/kestrix-<version>-dos.zip: what it holds, 8.3 names, CR LF text,
#   the official CWSDPMI.EXE, a README.TXT that shows its batch files as they are;
#   unpacked into C:\KESTRIX of a DOSBox, its node and nightly event batch files run there
#   as an operator's events would, and its programs run the sample with the same bytes.
# Needs root, because it installs and purges the package kestrix: run it where that is
# fine, as CI does. It leaves nothing behind, and purges a kestrix that a run cut short
# left installed.
set -euo pipefail

if (($# != 2 && $# != 3)); then
  echo "usage: $0 BUILD WINDOWS_BUILD [DOS_BUILD]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
windows_build=$(cd "$2" && pwd)
dos_build=
if (($# == 3)); then dos_build=$(cd "$3" && pwd); fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/packages/kestrix_${version}_amd64.deb
zip=$windows_build/packages/kestrix-${version}-win64.zip
dos_zip=${dos_build:+$dos_build/packages/kestrix-${version}-dos.zip}
# The official CWSDPMI.EXE of release 7, which the DOS ZIP must hold unmodified.
cwsdpmi_sha256=ab87ddfac8147f119d91605fda32323d3cd4764ec49613c9554b3f5d93d4efa2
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
[[ -z $dos_zip || -f $dos_zip ]] || fail "$dos_zip is missing: cmake --build $3 --target package"
(($(id -u) == 0)) || fail "run as root: the test installs and purges the package kestrix"
for tool in apt-get dpkg-deb lintian man setpriv wine wineboot wineserver \
            x86_64-w64-mingw32-objdump zcat ${dos_zip:+dosbox sqlite3}; do
  command -v $tool >/dev/null || fail "$tool is missing"
done

installed_by_us=
wine_prefix=
scratch=$(mktemp -d -t kestrix-packages.XXXXXX)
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

if [[ $dos_zip ]]; then
  echo "-- $dos_zip: contents, names, line ends, CWSDPMI"
  dos=$scratch/dos
  mkdir -p "$dos/KESTRIX" "$dos/BBS" "$dos/SAMPLE"
  (cd "$dos/KESTRIX" && cmake -E tar xf "$dos_zip")
  zip_files=$(cd "$dos/KESTRIX" && find . -mindepth 1 | sort)
  expected_zip_files=$(printf './%s\n' COPYING COPYING.CWS CWSDPMI.EXE KESTRIX.DOC KESTRIX.EXE \
                         KESTRIX.INI KSTADD.EXE NIGHTLY.BAT NODEEVT.BAT README.TXT VERI_1.LOG)
  diff <(echo "$expected_zip_files") <(echo "$zip_files") ||
    fail "the DOS ZIP holds other files than the ones above (< wanted, > held)"
  for text in COPYING COPYING.CWS KESTRIX.DOC KESTRIX.INI NIGHTLY.BAT NODEEVT.BAT README.TXT \
              VERI_1.LOG; do
    is_crlf "$dos/KESTRIX/$text" || fail "$text in the DOS ZIP has lines without CR LF"
  done
  cmp "$source_dir/KESTRIX.DOC" "$dos/KESTRIX/KESTRIX.DOC"
  cmp "$source_dir/examples/KESTRIX.INI" "$dos/KESTRIX/KESTRIX.INI"
  cmp "$source_dir/examples/VERI_1.LOG" "$dos/KESTRIX/VERI_1.LOG"
  echo "$cwsdpmi_sha256  $dos/KESTRIX/CWSDPMI.EXE" | sha256sum --check --quiet ||
    fail "CWSDPMI.EXE is not the official binary of release 7"
  grep -q 'github.com/libv/cwsdpmi' "$dos/KESTRIX/README.TXT" ||
    fail "README.TXT does not say where CWSDPMI's source is"

  # README.TXT shows each batch file as the ZIP holds it: the indented lines after the
  # line that starts "NAME.BAT," and a blank line.
  shown_batch_file() {
    awk -v name="$1" '
      index($0, name ",") == 1 { found = 1; next }
      found && /^    / { sub(/^    /, ""); sub(/\r$/, ""); printf "%s\r\n", $0; started = 1; next }
      found && started { exit }' "$dos/KESTRIX/README.TXT"
  }
  for bat in NODEEVT.BAT NIGHTLY.BAT; do
    cmp "$source_dir/packaging/$bat" "$dos/KESTRIX/$bat"
    grep -q ERRORLEVEL "$dos/KESTRIX/$bat" || fail "$bat in the DOS ZIP tests no ERRORLEVEL"
    cmp <(shown_batch_file $bat) "$dos/KESTRIX/$bat" ||
      fail "README.TXT shows another $bat than the DOS ZIP holds"
  done

  # dos_session NAME COMMAND...: one DOSBox with the scratch directory as C:, headless, that
  # runs the commands and ends. The programs find CWSDPMI.EXE beside them.
  dos_session() {
    local name=$1
    shift
    mkdir -p "$scratch/dosbox/$name"
    {
      printf '[sdl]\noutput=surface\n[dosbox]\nmemsize=16\ncaptures=%s\n' "$scratch/dosbox/$name"
      printf '[cpu]\ncore=dynamic\ncycles=fixed 1000000\n[mixer]\nnosound=true\n'
      printf '[speaker]\npcspeaker=false\n[dos]\nkeyboardlayout=none\n[autoexec]\n'
      printf 'mount c "%s"\nc:\n' "$dos"
      printf '%s\n' "$@" exit
    } >"$scratch/dosbox/$name/dosbox.conf"
    HOME=$scratch/dosbox/$name SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      timeout -k 5 300 dosbox -conf "$scratch/dosbox/$name/dosbox.conf" \
      >"$scratch/dosbox/$name/dosbox.log" 2>&1 || fail "DOSBox ($name) ended with status $?"
  }

  echo "-- the DOS ZIP's event batch files in DOSBox"
  cp "$dos/KESTRIX/VERI_1.LOG" "$dos/KESTRIX/KESTRIX.INI" "$dos/BBS/"
  # A node whose run fails keeps its log: a directory stands in KESTRIX.DAT's way. The
  # same log goes once its calls are in (below).
  mkdir "$dos/BBS/KESTRIX.DAT"
  dos_session failing 'CALL C:\KESTRIX\NODEEVT.BAT 1'
  cmp "$dos/KESTRIX/VERI_1.LOG" "$dos/BBS/VERI_1.LOG" ||
    fail "NODEEVT.BAT did not keep the log of a failed run"
  [[ -z $(ls -A "$dos/BBS/KESTRIX.DAT") ]] || fail "the failed run wrote into KESTRIX.DAT"
  rmdir "$dos/BBS/KESTRIX.DAT"
  # Node 2 has no log: nothing to do, and nothing done.
  dos_session nodes 'CALL C:\KESTRIX\NODEEVT.BAT 1' 'CALL C:\KESTRIX\NODEEVT.BAT 2'
  [[ ! -e $dos/BBS/VERI_1.LOG ]] || fail "NODEEVT.BAT kept the log of a run that added its calls"
  cmp "$scratch/reference.DAT" "$dos/BBS/KESTRIX.DAT" ||
    fail "the node event's KESTRIX.DAT differs from the build tree's"
  dos_session nightly 'CALL C:\KESTRIX\NIGHTLY.BAT'
  [[ ! -e $dos/BBS/KESTRIX.DAT ]] || fail "the nightly event left KESTRIX.DAT"
  for report in DAILY MONTHLY HOURDAY YEARLY WEEKDAY BUSY; do
    for extension in TXT ASC ANS; do
      [[ -s $dos/BBS/$report.$extension ]] || fail "the nightly event wrote no $report.$extension"
    done
  done
  sum=$(seq -f 'h%02g' 0 23 | paste -sd+)
  [[ $(sqlite3 "$dos/BBS/KESTRIX.DB" "SELECT sum($sum) FROM calls") == "$calls" ]] ||
    fail "the nightly event did not collect the sample's $calls calls"
  # EXPORT's file: the header and a line for each date the database holds.
  dates=$(sqlite3 "$dos/BBS/KESTRIX.DB" "SELECT count(*) FROM calls WHERE $sum > 0")
  [[ -f $dos/BBS/KESTRIX.CSV && $(wc -l <"$dos/BBS/KESTRIX.CSV") == $(( dates + 1 )) ]] ||
    fail "the nightly event's KESTRIX.CSV does not hold the header and the $dates dates"

  echo "-- the DOS ZIP's programs on the sample, in DOSBox"
  cp "$dos/KESTRIX/VERI_1.LOG" "$dos/KESTRIX/KESTRIX.INI" "$dos/SAMPLE/"
  dos_session sample 'CD \SAMPLE' 'C:\KESTRIX\KSTADD 1 > KSTADD.OUT' 'COPY KESTRIX.DAT C:\SAMPLE.DAT' \
    "C:\\KESTRIX\\KESTRIX COLLECT $today > COLLECT.OUT" "C:\\KESTRIX\\KESTRIX DAILY $today > DAILY.OUT"
  grep -q 'finished!' "$dos/SAMPLE/KSTADD.OUT" || fail "KSTADD did not finish: $(cat "$dos/SAMPLE/KSTADD.OUT")"
  compare_sample "$dos/SAMPLE"
fi

echo "-- sizes"
stat -c '%s bytes  %n' "$built_deb" "$zip" $dos_zip
if [[ $dos_zip ]]; then
  stat -c '%s bytes  %n' "$dos/KESTRIX/KSTADD.EXE" "$dos/KESTRIX/KESTRIX.EXE"
  echo "All three packages passed."
else
  echo "Both packages passed."
fi
