#!/usr/bin/env bash
# Throughput benchmark of kstadd against cat (the reading limit) and awk (the tool an
# operator would otherwise use). See bench/README.md.
#
#   bench/run.sh BUILD_DIR [SIZE...]     SIZE as make_log takes it; default 1M 64M 1G
#
# Environment: KESTRIX_BENCH_ROUNDS (default 5, at least 3) rounds per size;
# KESTRIX_BENCH_BIG_AWK_ROUNDS (default 5, at least 3) awk rounds for sizes of 1 GiB
# and more, where one awk run takes the longest.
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
awk_prog=$here/kstadd.awk
# shellcheck source=bench/common.sh
source "$here/common.sh"
require_built "$kstadd" "$make_log" "$measure"

rounds=${KESTRIX_BENCH_ROUNDS:-5}
big_awk_rounds=${KESTRIX_BENCH_BIG_AWK_ROUNDS:-5}
if (( rounds < 3 || big_awk_rounds < 3 )); then
  echo "run.sh: at least 3 rounds" >&2
  exit 2
fi
(( big_awk_rounds <= rounds )) || big_awk_rounds=$rounds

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
echo "kstadd:   $kstadd (build type ${build_type:-unknown}, source $source_rev)"
echo "scratch:  $scratch"
echo "rounds:   $rounds per size, round-robin cat, awk, kstadd; awk at 1 GiB and more: $big_awk_rounds"
echo "columns:  median wall seconds; MB/s = log bytes / 10^6 / median; peak RSS = largest ru_maxrss of the runs"

# --- Helpers -----------------------------------------------------------------------

row() {  # name results_file bytes
  local t rss n
  n=$(wc -l <"$2")
  t=$(median_of "$2")
  rss=$(peak_of "$2")
  awk -v name="$1" -v n="$n" -v t="$t" -v rss="$rss" -v bytes="$3" \
    'BEGIN { printf "  %-8s %4d %12.6f %10.1f %14d\n", name, n, t, bytes / 1e6 / t, rss }'
}

# --- The runs ----------------------------------------------------------------------

first_label="" first_bytes=0 first_rss=0
last_label="" last_bytes=0 last_rss=0

for size in "${sizes[@]}"; do
  dir=$scratch/$size
  mkdir "$dir"
  log=$dir/VERI_1.LOG
  # Room for the log and the outputs (about 1 % of it), with a margin.
  want=$(awk -v s="$size" 'BEGIN { n = s + 0; u = substr(s, length(s));
    if (u ~ /[kK]/) n *= 2^10; else if (u ~ /[mM]/) n *= 2^20; else if (u ~ /[gG]/) n *= 2^30;
    printf "%.0f", n * 1.1 / 1024 + 1024 }')
  free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
  if (( free_kib < want )); then
    echo "run.sh: $size needs about $want KiB free in $dir, only $free_kib KiB there" >&2
    exit 1
  fi
  "$make_log" "$size" "$log"
  bytes=$(stat -c %s "$log")
  label=$(awk -v b="$bytes" -v s="$size" 'BEGIN {
    if (b >= 2^30 * 0.99) printf "%.0f GiB", b / 2^30; else if (b >= 2^20 * 0.99) printf "%.0f MiB", b / 2^20;
    else printf "%s", s }')

  cat "$log" >/dev/null  # into the page cache: every tool reads it from memory

  cat_times=$dir/cat.times awk_times=$dir/awk.times kstadd_times=$dir/kstadd.times
  : >"$cat_times"; : >"$awk_times"; : >"$kstadd_times"
  awk_rounds=$rounds
  (( bytes < 2**30 )) || awk_rounds=$big_awk_rounds

  for (( r = 1; r <= rounds; r++ )); do
    timed "$cat_times" --stdout /dev/null -- cat "$log"

    if (( r <= awk_rounds )); then
      rm -f "$dir/awk.out"
      timed "$awk_times" --stdout "$dir/awk.out" -- awk -f "$awk_prog" "$log"
      if (( r == 1 )); then mv "$dir/awk.out" "$dir/awk.first"; else rm -f "$dir/awk.out"; fi
    fi

    # A fresh directory with the log linked in (or copied, untimed) and an empty data file.
    run=$dir/kstadd.$r
    mkdir "$run"
    ln "$log" "$run/VERI_1.LOG" 2>/dev/null || cp "$log" "$run/VERI_1.LOG"
    : >"$run/KESTRIX.DAT"
    timed "$kstadd_times" --cwd "$run" --stdout /dev/null -- "$kstadd" 1
    if (( r == 1 )); then mv "$run/KESTRIX.DAT" "$dir/kstadd.first"; fi
    rm -rf "$run"
  done

  calls=$(wc -l <"$dir/kstadd.first")
  echo
  echo "size $label: $bytes bytes, $calls calls"
  if cmp -s "$dir/awk.first" "$dir/kstadd.first"; then
    echo "  output check OK: awk output and KESTRIX.DAT are byte-identical ($(stat -c %s "$dir/kstadd.first") bytes)"
  else
    echo "  ***** MISMATCH: awk output and KESTRIX.DAT differ *****"
    cmp "$dir/awk.first" "$dir/kstadd.first" || true
    exit 1
  fi
  [[ $awk_rounds -eq $rounds ]] || echo "  (awk: $awk_rounds rounds only at this size, to keep the run short)"
  printf '  %-8s %4s %12s %10s %14s\n' tool runs "median s" "MB/s" "peak RSS KiB"
  row cat "$cat_times" "$bytes"
  row awk "$awk_times" "$bytes"
  row kstadd "$kstadd_times" "$bytes"
  awk -v c="$(median_of "$cat_times")" -v a="$(median_of "$awk_times")" -v k="$(median_of "$kstadd_times")" \
    'BEGIN { printf "  kstadd/cat %.2fx   awk/kstadd %.1fx\n", k / c, a / k }'

  rss=$(peak_of "$kstadd_times")
  if [[ -z $first_label ]] || (( bytes < first_bytes )); then first_label=$label first_bytes=$bytes first_rss=$rss; fi
  if [[ -z $last_label ]] || (( bytes > last_bytes )); then last_label=$label last_bytes=$bytes last_rss=$rss; fi

  rm -rf "$dir"  # the 1 GiB log and its outputs go as soon as they are measured
done

echo
printf 'kstadd peak RSS: %s %d KiB, %s %d KiB: difference %+d KiB\n' \
  "$last_label" "$last_rss" "$first_label" "$first_rss" $(( last_rss - first_rss ))
