#!/usr/bin/env bash
# Throughput benchmark of kstadd against cat (the reading limit), grep and ripgrep
# (tools that only look for a fixed string), read_sieve (kstadd's own reader and sieve,
# nothing else) and awk (the tool an operator would otherwise use). See bench/README.md.
#
#   bench/run.sh BUILD_DIR [SIZE...]     SIZE as make_log takes it; default 1M 64M 1G
#
# Each SIZE is a generated log, timed against all of them; then a realistic log and a
# hard one, timed against all but awk. ripgrep (rg) is timed where it is installed.
#
# Environment: KESTRIX_BENCH_ROUNDS (default 5, at least 3) rounds per log;
# KESTRIX_BENCH_BIG_AWK_ROUNDS (default 5, at least 3) awk rounds for sizes of 1 GiB
# and more, where one awk run takes the longest; KESTRIX_BENCH_REALISTIC_SIZE (default
# 1G) and KESTRIX_BENCH_HARD_SIZE (default 256M), 0 to leave that log out;
# KESTRIX_BENCH_BASELINE, another kstadd (an earlier build, say) timed in the same rounds.
set -euo pipefail
export LC_ALL=C

if [[ $# -lt 1 ]]; then
  echo "usage: bench/run.sh BUILD_DIR [SIZE...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
shift
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1M 64M 1G)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

kstadd=$build/logadder/kstadd
make_log=$build/bench/make_log
measure=$build/bench/measure
read_sieve=$build/bench/read_sieve
awk_prog=$here/kstadd.awk
# shellcheck source=bench/common.sh
source "$here/common.sh"
require_built "$kstadd" "$make_log" "$measure" "$read_sieve"

rounds=${KESTRIX_BENCH_ROUNDS:-5}
big_awk_rounds=${KESTRIX_BENCH_BIG_AWK_ROUNDS:-5}
if (( rounds < 3 || big_awk_rounds < 3 )); then
  echo "run.sh: at least 3 rounds" >&2
  exit 2
fi
(( big_awk_rounds <= rounds )) || big_awk_rounds=$rounds
realistic_size=${KESTRIX_BENCH_REALISTIC_SIZE:-1G}
hard_size=${KESTRIX_BENCH_HARD_SIZE:-256M}
baseline=${KESTRIX_BENCH_BASELINE:-}
if [[ -n $baseline && ! -x $baseline ]]; then
  echo "run.sh: KESTRIX_BENCH_BASELINE=$baseline is not a program" >&2
  exit 2
fi

rg_path=$(command -v rg || true)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM HUP

# --- The machine -------------------------------------------------------------------

awk_path=$(command -v awk)
awk_real=$(readlink -f "$awk_path")
case $(basename "$awk_real") in
  mawk*) awk_version=$("$awk_path" -W version 2>&1 | head -n 1) ;;
  gawk*) awk_version=$("$awk_path" --version 2>&1 | head -n 1) ;;
  *) awk_version=$(basename "$awk_real") ;;
esac
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
source_rev=$(git -C "${source_dir:-/nonexistent}" describe --always --dirty 2>/dev/null ||
  echo "${source_dir:-unknown}, not a git checkout")

echo "Kestrix kstadd throughput benchmark"
echo "date:     $(date '+%Y-%m-%d %H:%M:%S %Z')"
echo "nproc:    $(nproc)"
echo "cpu:      $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "kernel:   $(uname -srm)"
echo "awk:      $awk_version ($awk_path -> $awk_real), LC_ALL=C, $awk_prog"
grep_path=$(command -v grep)
echo "grep:     $(grep --version 2>&1 | head -n 1) ($grep_path -> $(readlink -f "$grep_path"))"
if [[ -n $rg_path ]]; then
  echo "rg:       $("$rg_path" --version 2>&1 | head -n 1) ($rg_path -> $(readlink -f "$rg_path"))"
else
  echo "rg:       none on PATH: ripgrep left out"
fi
echo "sieve:    $read_sieve"
echo "kstadd:   $kstadd (build type ${build_type:-unknown}, source $source_rev)"
[[ -z $baseline ]] || echo "baseline: $baseline, timed in the same rounds"
echo "scratch:  $scratch ($(df -PT "$scratch" | awk 'NR == 2 { print $2 }'))"
echo "rounds:   $rounds per log, round-robin cat, grep,${rg_path:+ rg,} sieve, awk, kstadd${baseline:+, baseline}; awk at 1 GiB and more: $big_awk_rounds"
echo "columns:  median wall seconds; MB/s = log bytes / 10^6 / median; peak RSS = largest ru_maxrss of the runs"
echo "ratios:   median over median of the same rounds: kstadd/cat, kstadd/grep,${rg_path:+ kstadd/rg,} kstadd/sieve, sieve/cat, awk/kstadd"

# --- Helpers -----------------------------------------------------------------------

row() {  # name results_file bytes
  local t rss n
  n=$(wc -l <"$2")
  t=$(median_of "$2")
  rss=$(peak_of "$2")
  awk -v name="$1" -v n="$n" -v t="$t" -v rss="$rss" -v bytes="$3" \
    'BEGIN { printf "  %-8s %4d %12.6f %10.1f %14d\n", name, n, t, bytes / 1e6 / t, rss }'
}

ratio() {  # name times_file over_name over_times_file
  awk -v l="$1" -v k="$(median_of "$2")" -v o="$3" -v c="$(median_of "$4")" \
    'BEGIN { printf "  %s/%s %.2fx\n", l, o, k / c }'
}

# Times a tool that prints a count, its output into a file (GNU grep stops at the first
# match when its output is /dev/null). Every round's output is kept beside the first's
# and must be the same.
time_count() {  # name times_file round dir command...
  local name=$1 times=$2 r=$3 dir=$4
  shift 4
  timed "$times" --stdout "$dir/$name.out" -- "$@"
  if (( r == 1 )); then
    mv "$dir/$name.out" "$dir/$name.first"
  elif ! cmp -s "$dir/$name.out" "$dir/$name.first"; then
    echo "  ***** MISMATCH: $name printed another output in round $r than in round 1 *****"
    exit 1
  fi
}

# Sets count to the number a tool printed first, when its output is one line that
# starts with one; else the run stops.
count_of() {  # name file
  local line
  line=$(cat "$2")
  if [[ $(wc -l <"$2") -ne 1 || ! $line =~ ^[0-9]+($|[[:space:]]) ]]; then
    echo "  ***** MISMATCH: $1 printed '$(head -c 80 "$2")', not a count *****"
    exit 1
  fi
  count=${line%%[[:space:]]*}
}

# Times kstadd (and the baseline) once: in a fresh directory with the log linked in (or
# copied, untimed) and an empty data file. The first round's KESTRIX.DAT is kept.
time_kstadd() {  # name program times_file round dir log
  local run=$5/$1.$4
  mkdir "$run"
  ln "$6" "$run/VERI_1.LOG" 2>/dev/null || cp "$6" "$run/VERI_1.LOG"
  : >"$run/KESTRIX.DAT"
  timed "$3" --cwd "$run" --stdout /dev/null -- "$2" 1
  if (( $4 == 1 )); then mv "$run/KESTRIX.DAT" "$5/$1.first"; fi
  rm -rf "$run"
}

# One log: made, read once into the page cache, timed round by round, its KESTRIX.DAT
# checked against the records make_log says it holds (and awk's, with awk).
bench_log() {  # kind size with_awk
  local kind=$1 size=$2 with_awk=$3
  local dir=$scratch/$kind.$size
  mkdir "$dir"
  local log=$dir/VERI_1.LOG
  # Room for the log and the outputs (about 2 % of it), with a margin.
  local want free_kib
  want=$(awk -v s="$size" 'BEGIN { n = s + 0; u = substr(s, length(s));
    if (u ~ /[kK]/) n *= 2^10; else if (u ~ /[mM]/) n *= 2^20; else if (u ~ /[gG]/) n *= 2^30;
    printf "%.0f", n * 1.1 / 1024 + 1024 }')
  free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
  if (( free_kib < want )); then
    echo "run.sh: $size needs about $want KiB free in $dir, only $free_kib KiB there" >&2
    exit 1
  fi
  "$make_log" --kind="$kind" --records="$dir/expected" "$size" "$log"
  local bytes label
  bytes=$(stat -c %s "$log")
  label=$(awk -v b="$bytes" -v s="$size" 'BEGIN {
    if (b >= 2^30 * 0.99) printf "%.0f GiB", b / 2^30; else if (b >= 2^20 * 0.99) printf "%.0f MiB", b / 2^20;
    else printf "%s", s }')

  cat "$log" >/dev/null  # into the page cache: every tool reads it from memory

  local cat_times=$dir/cat.times awk_times=$dir/awk.times kstadd_times=$dir/kstadd.times
  local baseline_times=$dir/baseline.times grep_times=$dir/grep.times rg_times=$dir/rg.times
  local sieve_times=$dir/sieve.times
  : >"$cat_times"; : >"$awk_times"; : >"$kstadd_times"; : >"$baseline_times"
  : >"$grep_times"; : >"$rg_times"; : >"$sieve_times"
  local awk_rounds=$rounds
  (( bytes < 2**30 )) || awk_rounds=$big_awk_rounds

  local r
  for (( r = 1; r <= rounds; r++ )); do
    timed "$cat_times" --stdout /dev/null -- cat "$log"
    time_count grep "$grep_times" "$r" "$dir" grep -cF -e ---------- "$log"
    [[ -z $rg_path ]] ||
      time_count rg "$rg_times" "$r" "$dir" "$rg_path" --no-config -c -F -e ---------- "$log"
    time_count sieve "$sieve_times" "$r" "$dir" "$read_sieve" "$log"
    if [[ $with_awk == yes ]] && (( r <= awk_rounds )); then
      rm -f "$dir/awk.out"
      timed "$awk_times" --stdout "$dir/awk.out" -- awk -f "$awk_prog" "$log"
      if (( r == 1 )); then mv "$dir/awk.out" "$dir/awk.first"; else rm -f "$dir/awk.out"; fi
    fi
    time_kstadd kstadd "$kstadd" "$kstadd_times" "$r" "$dir" "$log"
    [[ -z $baseline ]] || time_kstadd baseline "$baseline" "$baseline_times" "$r" "$dir" "$log"
  done

  local calls
  calls=$(wc -l <"$dir/kstadd.first")
  echo
  echo "$kind log, $label: $bytes bytes, $calls calls"
  local program
  for program in kstadd baseline; do
    [[ $program == kstadd || -n $baseline ]] || continue
    if cmp -s "$dir/expected" "$dir/$program.first"; then
      echo "  output check OK: $program's KESTRIX.DAT holds the log's calls ($(stat -c %s "$dir/$program.first") bytes)"
    else
      echo "  ***** MISMATCH: $program's KESTRIX.DAT is not what make_log wrote the log for *****"
      cmp "$dir/expected" "$dir/$program.first" || true
      exit 1
    fi
  done
  if [[ $with_awk == yes ]]; then
    if cmp -s "$dir/awk.first" "$dir/kstadd.first"; then
      echo "  output check OK: awk output and KESTRIX.DAT are byte-identical"
    else
      echo "  ***** MISMATCH: awk output and KESTRIX.DAT differ *****"
      cmp "$dir/awk.first" "$dir/kstadd.first" || true
      exit 1
    fi
    [[ $awk_rounds -eq $rounds ]] || echo "  (awk: $awk_rounds rounds only at this size, to keep the run short)"
  fi
  # Lines with ten hyphens anywhere, split at LF alone: not the call count.
  local count grep_count
  count_of grep "$dir/grep.first"
  grep_count=$count
  echo "  grep: $grep_count lines hold ten hyphens"
  if [[ -n $rg_path ]]; then
    count_of rg "$dir/rg.first"
    if [[ $count != "$grep_count" ]]; then
      echo "  ***** MISMATCH: rg counted $count lines, grep $grep_count *****"
      exit 1
    fi
    echo "  rg: the same count"
  fi
  count_of sieve "$dir/sieve.first"
  awk -v n="$count" -v b="$bytes" -v path="$(cut -d ' ' -f 2- "$dir/sieve.first")" \
    'BEGIN { printf "  sieve: %d blocks of 64 bytes marked, %.1f %% of the log (%s path)\n", n, n * 6400 / b, path }'
  printf '  %-8s %4s %12s %10s %14s\n' tool runs "median s" "MB/s" "peak RSS KiB"
  row cat "$cat_times" "$bytes"
  row grep "$grep_times" "$bytes"
  [[ -z $rg_path ]] || row rg "$rg_times" "$bytes"
  row sieve "$sieve_times" "$bytes"
  [[ $with_awk != yes ]] || row awk "$awk_times" "$bytes"
  row kstadd "$kstadd_times" "$bytes"
  [[ -z $baseline ]] || row baseline "$baseline_times" "$bytes"
  ratio kstadd "$kstadd_times" cat "$cat_times"
  [[ -z $baseline ]] || ratio baseline "$baseline_times" cat "$cat_times"
  ratio kstadd "$kstadd_times" grep "$grep_times"
  [[ -z $rg_path ]] || ratio kstadd "$kstadd_times" rg "$rg_times"
  ratio kstadd "$kstadd_times" sieve "$sieve_times"
  ratio sieve "$sieve_times" cat "$cat_times"
  if [[ $with_awk == yes ]]; then
    awk -v a="$(median_of "$awk_times")" -v k="$(median_of "$kstadd_times")" \
      'BEGIN { printf "  awk/kstadd %.1fx\n", a / k }'
  fi

  last_bytes=$bytes last_label=$label last_rss=$(peak_of "$kstadd_times")
  rm -rf "$dir"  # the log and its outputs go as soon as they are measured
}

# --- The runs ----------------------------------------------------------------------

first_label="" first_bytes=0 first_rss=0
big_label="" big_bytes=0 big_rss=0

for size in "${sizes[@]}"; do
  bench_log generated "$size" yes
  if [[ -z $first_label ]] || (( last_bytes < first_bytes )); then
    first_label=$last_label first_bytes=$last_bytes first_rss=$last_rss
  fi
  if [[ -z $big_label ]] || (( last_bytes > big_bytes )); then
    big_label=$last_label big_bytes=$last_bytes big_rss=$last_rss
  fi
done
[[ $realistic_size == 0 ]] || bench_log realistic "$realistic_size" no
[[ $hard_size == 0 ]] || bench_log hard "$hard_size" no

echo
printf 'kstadd peak RSS on the generated logs: %s %d KiB, %s %d KiB: difference %+d KiB\n' \
  "$big_label" "$big_rss" "$first_label" "$first_rss" $(( big_rss - first_rss ))
