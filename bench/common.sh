# What both benchmark scripts use; sourced after they have set $build and $measure.
# Messages name the script that sourced this.
script=${0##*/}

# Exits 2 unless every program named is built.
require_built() {
  local tool
  for tool in "$@"; do
    if [[ ! -x $tool ]]; then
      echo "$script: $tool is missing; build first: cmake --build $build -j" >&2
      exit 2
    fi
  done
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
largest() { sort -g | tail -n 1; }
median_of() { cut -d ' ' -f 1 "$1" | median; }
peak_of() { cut -d ' ' -f 2 "$1" | largest; }

# Runs measure with the arguments after the first and appends "seconds rss_kib" to the
# file named first.
timed() {
  local results=$1
  shift
  local line
  if ! line=$("$measure" "$@"); then
    echo "$script: failed: $*" >&2
    exit 1
  fi
  echo "$line" >>"$results"
}
