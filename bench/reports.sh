#!/usr/bin/env bash
# Benchmark of the report program kestrix: COLLECT against wc -l (the reading limit) and
# sqlite3's own .import (what an operator would otherwise script) at 1 and 10 million
# lines over 2 years, and against wc -l at 10 million over 30 years; COLLECT's memory;
# each report, and EXPORT's KESTRIX.CSV, over 30 years of collected calls against the
# program's start-up. See bench/README.md.
#
#   bench/reports.sh BUILD_DIR
#
# Environment: KESTRIX_BENCH_ROUNDS (default 5, at least 5) COLLECT rounds at 1 million
# lines; KESTRIX_BENCH_BIG_ROUNDS (default 5, at least 3) at 10 million lines, where one
# sqlite3 .import takes the longest; KESTRIX_BENCH_REPORT_ROUNDS (default 9, at least 9)
# runs of each report.
set -euo pipefail
export LC_ALL=C

if [[ $# -ne 1 ]]; then
  echo "usage: bench/reports.sh BUILD_DIR" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

kestrix=$build/reports/kestrix
make_dat=$build/bench/make_dat
measure=$build/bench/measure
settings=$here/../examples/KESTRIX.INI
# shellcheck source=bench/common.sh
source "$here/common.sh"
require_built "$kestrix" "$make_dat" "$measure"
if ! command -v sqlite3 >/dev/null; then
  echo "reports.sh: the sqlite3 shell is missing (Debian: apt-get install sqlite3)" >&2
  exit 2
fi
if [[ ! -f $settings ]]; then
  echo "reports.sh: $settings is missing" >&2
  exit 2
fi

rounds=${KESTRIX_BENCH_ROUNDS:-5}
big_rounds=${KESTRIX_BENCH_BIG_ROUNDS:-5}
report_rounds=${KESTRIX_BENCH_REPORT_ROUNDS:-9}
if (( rounds < 5 || big_rounds < 3 || report_rounds < 9 )); then
  echo "reports.sh: at least 5 rounds at 1 million lines, 3 at 10 million and 9 per report" >&2
  exit 2
fi

small_lines=1000000
big_lines=10000000
years=2          # the COLLECT data: the same days, so the same counts to keep, at both sizes
report_years=30  # the database the reports read
today=--today=1999-12-16  # the day after make_dat's last day

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-reports.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP

# Two data files of 150 MB, a copy of the 2-year one at most, an imported database of
# about 220 MB, with a margin.
want_kib=$(( 800 * 1024 ))
free_kib=$(df -Pk "$scratch" | awk 'NR == 2 { print $4 }')
if (( free_kib < want_kib )); then
  echo "reports.sh: needs about $want_kib KiB free in $scratch, only $free_kib KiB there" >&2
  exit 1
fi

# --- The machine -------------------------------------------------------------------

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
source_rev=$(git -C "${source_dir:-/nonexistent}" describe --always --dirty 2>/dev/null ||
  echo "${source_dir:-unknown}, not a git checkout")
sqlite_lib=$(ldd "$kestrix" 2>/dev/null | awk '/libsqlite3/ { print $3; exit }')

echo "Kestrix report program benchmark"
echo "date:     $(date '+%Y-%m-%d %H:%M:%S %Z')"
echo "nproc:    $(nproc)"
echo "cpu:      $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "kernel:   $(uname -srm)"
echo "kestrix:  $kestrix (build type ${build_type:-unknown}, source $source_rev, ${sqlite_lib:-SQLite linked in})"
echo "sqlite3:  $(command -v sqlite3), $(sqlite3 -version | cut -d ' ' -f 1,2)"
echo "wc:       $(command -v wc), $(wc --version 2>/dev/null | head -n 1 || echo unknown)"
echo "scratch:  $scratch ($(stat -f -c %T "$scratch"))"
echo "rounds:   COLLECT $rounds at 1M lines, $big_rounds at 10M, round-robin wc, sqlite3, COLLECT; $report_rounds per report, round-robin"
echo "columns:  median wall seconds; lines/s = lines / median; peak RSS = largest ru_maxrss of the runs"

# --- Helpers -----------------------------------------------------------------------

# A fresh directory holding a hard link to (or, across file systems, an untimed copy of)
# the data file as KESTRIX.DAT, and the settings.
fresh_dir() {  # dir data
  mkdir "$1"
  ln "$2" "$1/KESTRIX.DAT" 2>/dev/null || cp "$2" "$1/KESTRIX.DAT"
  cp "$settings" "$1/KESTRIX.INI"
}

query() { sqlite3 -init /dev/null -batch "$1" "$2" 2>/dev/null; }

# The calls a database holds, and what rows hold them, in the layout of either version:
# one row per date and hour (schema 1 and 2) or one per date with its 24 hours (3).
wide_layout() { (( $(query "$1" 'PRAGMA user_version') >= 3 )); }
held_calls() {  # database
  if wide_layout "$1"; then
    query "$1" "SELECT sum($(printf 'h%02d+' {0..22})h23) FROM calls"
  else
    query "$1" 'SELECT sum(count) FROM calls'
  fi
}
held_rows() {  # database
  if wide_layout "$1"; then
    query "$1" "SELECT min(day) || ' to ' || max(day) || ', ' || count(*) || ' date rows'
                FROM calls"
  else
    query "$1" "SELECT min(day) || ' to ' || max(day) || ', ' || count(*) || ' date-and-hour rows'
                FROM calls"
  fi
}

row() {  # name results_file lines
  local t rss n
  n=$(wc -l <"$2")
  t=$(median_of "$2")
  rss=$(peak_of "$2")
  awk -v name="$1" -v n="$n" -v t="$t" -v rss="$rss" -v lines="$3" \
    'BEGIN { printf "  %-15s %4d %12.6f %14.0f %14d\n", name, n, t, lines / t, rss }'
}

# A COLLECT of a fresh database, with the same lines' .import as the baseline, checked.
check_collect() {  # dir lines console_output
  local dir=$1 lines=$2 out=$3 held
  if ! grep -q "  $lines lines read, $lines accepted, 0 rejected" "$out"; then
    echo "reports.sh: COLLECT did not take all $lines lines:" >&2
    cat "$out" >&2
    exit 1
  fi
  held=$(held_calls "$dir/KESTRIX.DB")
  if [[ $held != "$lines" ]] || [[ -e $dir/KESTRIX.DAT ]] || compgen -G "$dir/K???????.WRK" >/dev/null; then
    echo "reports.sh: after COLLECT the database holds ${held:-no} calls, not $lines, or KESTRIX.DAT/WRK is left" >&2
    exit 1
  fi
}

# --- COLLECT against wc -l and sqlite3 .import -------------------------------------

# Each part: lines, the years they span, and whether sqlite3 .import runs beside them (it
# takes the same time whatever the dates, so once per size is enough). The first two
# span the same days, so COLLECT has the same counts to keep at either size; the third
# spreads the calls over fifteen times as many dates.
parts=("$small_lines $years import" "$big_lines $years import" "$big_lines $report_years -")
declare -A collect_rss collect_label

for part in "${parts[@]}"; do
  read -r lines span import <<<"$part"
  key=$lines.$span
  dir=$scratch/collect-$key
  mkdir "$dir"
  data=$dir/data.dat
  "$make_dat" "$lines" "$span" >"$data"
  bytes=$(stat -c %s "$data")
  cat "$data" >/dev/null  # into the page cache: every tool reads it from memory
  label=$(awk -v n="$lines" -v y="$span" 'BEGIN { printf "%gM lines over %d years", n / 1e6, y }')
  n_rounds=$rounds
  (( lines < big_lines )) || n_rounds=$big_rounds

  wc_times=$dir/wc.times sqlite_times=$dir/sqlite3.times collect_times=$dir/collect.times
  : >"$wc_times"; : >"$sqlite_times"; : >"$collect_times"
  import_check="" collect_check=""
  for (( r = 1; r <= n_rounds; r++ )); do
    run=$dir/round.$r
    fresh_dir "$run" "$data"
    timed "$wc_times" --cwd "$run" --stdout /dev/null -- wc -l KESTRIX.DAT

    if [[ $import == import ]]; then
      # The operator's way: a table of two text columns made first (so that .import
      # takes no header line from the data), then the CSV import; the shell strips the CR.
      imp=$dir/import.$r
      fresh_dir "$imp" "$data"
      timed "$sqlite_times" --cwd "$imp" --stdout /dev/null -- \
        sqlite3 -init /dev/null -batch raw.db 'CREATE TABLE raw (day TEXT, hour TEXT);' \
        '.mode csv' '.import KESTRIX.DAT raw'
      if (( r == 1 )); then
        import_check=$(query "$imp/raw.db" \
          "SELECT count(*), sum(length(day) <> 10 OR length(hour) <> 2) FROM raw")
        if [[ $import_check != "$lines|0" ]]; then
          echo "reports.sh: sqlite3 .import gave count|malformed $import_check, not $lines|0" >&2
          exit 1
        fi
      fi
      rm -rf "$imp"
    fi

    timed "$collect_times" --cwd "$run" --stdin /dev/null --stdout "$dir/collect.out" -- \
      "$kestrix" COLLECT "$today"
    if (( r == 1 )); then
      check_collect "$run" "$lines" "$dir/collect.out"
      collect_check=$(held_rows "$run/KESTRIX.DB")
    fi
    rm -rf "$run"
  done

  echo
  echo "COLLECT of $lines lines over $span years: $bytes bytes"
  if [[ $import == import ]]; then
    echo "  check OK: COLLECT took all $lines lines ($collect_check);" \
      "sqlite3 .import made $lines rows of two fields"
  else
    echo "  check OK: COLLECT took all $lines lines ($collect_check)"
  fi
  printf '  %-15s %4s %12s %14s %14s\n' tool runs "median s" "lines/s" "peak RSS KiB"
  row "wc -l" "$wc_times" "$lines"
  [[ $import != import ]] || row "sqlite3 .import" "$sqlite_times" "$lines"
  row "COLLECT" "$collect_times" "$lines"
  s=$(if [[ $import == import ]]; then median_of "$sqlite_times"; else echo 0; fi)
  awk -v w="$(median_of "$wc_times")" -v s="$s" -v c="$(median_of "$collect_times")" \
    'BEGIN {
      printf "  COLLECT/wc %.2fx", c / w
      if (s == 0) printf "\n"
      else if (c <= s) printf "   sqlite3/COLLECT %.2fx: COLLECT is %.2f times as fast as %s\n",
                              s / c, s / c, "sqlite3 .import"
      else printf "   COLLECT/sqlite3 %.2fx: sqlite3 .import is %.2f times as fast as COLLECT\n",
                  c / s, c / s
    }'
  collect_rss[$key]=$(peak_of "$collect_times")
  collect_label[$key]=$label
  echo "$(median_of "$wc_times") $s $(median_of "$collect_times")" >"$scratch/ratios.$key"
  rm -rf "$dir"
done

echo
rss_big=${collect_rss[$big_lines.$years]} rss_small=${collect_rss[$small_lines.$years]}
printf 'COLLECT peak RSS: %s %d KiB, %s %d KiB: difference %+d KiB; %s %d KiB\n' \
  "${collect_label[$big_lines.$years]}" "$rss_big" "${collect_label[$small_lines.$years]}" \
  "$rss_small" $(( rss_big - rss_small )) "${collect_label[$big_lines.$report_years]}" \
  "${collect_rss[$big_lines.$report_years]}"

# --- The reports over 30 years -----------------------------------------------------

dir=$scratch/reports
mkdir "$dir"
"$make_dat" "$big_lines" "$report_years" >"$dir/KESTRIX.DAT"
cp "$settings" "$dir/KESTRIX.INI"
build_line=$("$measure" --cwd "$dir" --stdin /dev/null --stdout "$dir/collect.out" -- "$kestrix" COLLECT "$today")
check_collect "$dir" "$big_lines" "$dir/collect.out"
range=$(held_rows "$dir/KESTRIX.DB")
db_bytes=$(stat -c %s "$dir/KESTRIX.DB")

# The dates EXPORT must write, one CSV line each after the header: those with calls.
if wide_layout "$dir/KESTRIX.DB"; then
  csv_dates=$(query "$dir/KESTRIX.DB" "SELECT count(*) FROM calls WHERE $(printf 'h%02d+' {0..22})h23 > 0")
else
  csv_dates=$(query "$dir/KESTRIX.DB" 'SELECT count(DISTINCT day) FROM calls WHERE count > 0')
fi

names=("start-up" "DAILY" "MONTHLY" "HOURLY DAY" "HOURLY WEEK" "HOURLY MONTH" "HOURLY ALL"
       "YEARLY" "WEEKDAY" "BUSY" "EXPORT")
commands=("NOSUCHWORD" "DAILY" "MONTHLY" "HOURLY DAY" "HOURLY WEEK" "HOURLY MONTH" "HOURLY ALL"
          "YEARLY" "WEEKDAY" "BUSY" "EXPORT")
for (( r = 1; r <= report_rounds; r++ )); do
  for (( i = 0; i < ${#commands[@]}; i++ )); do
    read -r -a words <<<"${commands[i]}"
    status=0
    (( i > 0 )) || status=1  # the bad command word: syntax shown, exit 1, no database opened
    timed "$dir/report.$i.times" --cwd "$dir" --stdin /dev/null --stdout "$dir/report.out" \
      --status "$status" -- "$kestrix" "${words[@]}" "$today"
    if (( r == 1 )); then
      if (( i == 0 )); then
        grep -q "Syntax: KESTRIX" "$dir/report.out" || { echo "reports.sh: no syntax shown for a bad command word" >&2; exit 1; }
      elif [[ ${commands[i]} == EXPORT ]]; then
        # The whole database as KESTRIX.CSV: the header and a line per date with calls.
        if ! grep -q "^$csv_dates dates and $big_lines calls written to KESTRIX.CSV\.\$" "$dir/report.out" ||
           [[ $(wc -l <"$dir/KESTRIX.CSV") != $(( csv_dates + 1 )) ]]; then
          echo "reports.sh: EXPORT did not write $csv_dates dates and $big_lines calls to KESTRIX.CSV" \
            "($(wc -l <"$dir/KESTRIX.CSV" 2>/dev/null || echo no) lines):" >&2
          cat "$dir/report.out" >&2
          exit 1
        fi
      else
        grep -q "^Report written to " "$dir/report.out" || { echo "reports.sh: ${commands[i]} wrote no report:" >&2; cat "$dir/report.out" >&2; exit 1; }
      fi
    fi
  done
done

echo
echo "Reports over $report_years years: $big_lines calls, $range, database $db_bytes bytes"
echo "  (built by one COLLECT: $(awk -v l="$build_line" 'BEGIN { split(l, f, " "); printf "%.3f s, peak RSS %d KiB", f[1], f[2] }'));" \
  "$today; own ms = median - start-up median"
printf '  %-13s %4s %10s %9s %14s\n' report runs "median ms" "own ms" "peak RSS KiB"
base=$(median_of "$dir/report.0.times")
csv_bytes=$(stat -c %s "$dir/KESTRIX.CSV")
for (( i = 0; i < ${#commands[@]}; i++ )); do
  f=$dir/report.$i.times
  awk -v name="${names[i]}" -v n="$(wc -l <"$f")" -v t="$(median_of "$f")" -v b="$base" \
    -v rss="$(peak_of "$f")" -v first="$i" \
    'BEGIN { own = first == 0 ? "-" : sprintf("%.2f", (t - b) * 1000)
             printf "  %-13s %4d %10.2f %9s %14d\n", name, n, t * 1000, own, rss }'
done
echo "  check OK: each report written; EXPORT wrote KESTRIX.CSV of $(( csv_dates + 1 )) lines" \
  "($csv_dates dates with calls and the header), $csv_bytes bytes"

# --- Against the project's targets -------------------------------------------------

verdict() { if [[ $1 == 1 ]]; then echo met; else echo "not met"; fi; }
target() { printf '  %-42s %s, %s\n' "$1" "$2" "$(verdict "$3")"; }
read -r w s c <"$scratch/ratios.$big_lines.$years"
read -r w30 _ c30 <"$scratch/ratios.$big_lines.$report_years"
echo
echo "Targets (COLLECT at ${big_lines} lines; memory: a difference within 256 KiB," \
  "the ru_maxrss noise, is the same):"
target "COLLECT over $years years within 3x wc -l:" \
  "COLLECT/wc $(awk -v w="$w" -v c="$c" 'BEGIN { printf "%.2fx", c / w }')" \
  "$(awk -v w="$w" -v c="$c" 'BEGIN { print (c <= 3 * w) }')"
target "COLLECT over $report_years years within 5x wc -l:" \
  "COLLECT/wc $(awk -v w="$w30" -v c="$c30" 'BEGIN { printf "%.2fx", c / w }')" \
  "$(awk -v w="$w30" -v c="$c30" 'BEGIN { print (c <= 5 * w) }')"
target "COLLECT faster than sqlite3 .import:" \
  "sqlite3/COLLECT $(awk -v s="$s" -v c="$c" 'BEGIN { printf "%.2fx", s / c }')" \
  "$(awk -v s="$s" -v c="$c" 'BEGIN { print (c < s) }')"
diff_kib=$(( rss_big - rss_small ))
target "COLLECT memory the same at both sizes:" "$(printf '%+d KiB' "$diff_kib")" \
  "$(( diff_kib <= 256 && diff_kib >= -256 ))"
for (( i = 1; i < ${#commands[@]}; i++ )); do
  own=$(awk -v t="$(median_of "$dir/report.$i.times")" -v b="$base" 'BEGIN { printf "%.2f", (t - b) * 1000 }')
  target "${names[i]} under 20 ms own time:" "$own ms" "$(awk -v o="$own" 'BEGIN { print (o < 20) }')"
done
