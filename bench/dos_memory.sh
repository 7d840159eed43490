#!/usr/bin/env bash
# dos_memory.sh BUILD_DIR DOS_BUILD_DIR [MEMSIZE...]: the least DOSBox memsize (MiB) at
# which each DOS program does its work, run at DOSBox's prompt as an operator would.
#
# For each task and memsize, a fresh directory is mounted as C: of a DOSBox of its own
# with the program, CWSDPMI.EXE and the task's inputs (a day's node log, a KESTRIX.DAT of
# one, ten or thirty years, a database of thirty years, all from make_log and make_dat
# of BUILD_DIR), and the program runs from a batch file that writes its errorlevel. Two
# ways of starting the DPMI host: "swap", CWSDPMI loaded by the program's stub, with its
# swap file (as the DOS ZIP's README has it), and "noswap", CWSDPMI -p -s- first, the
# PC's own memory alone. A run did its work when it ended with errorlevel 0 and left
# what the task makes; one that did not is marked with its errorlevel and whether its
# files are as they were. Needs dosbox (0.74). Prints one line a run, then the table.
set -u
build=${1:?usage: dos_memory.sh BUILD_DIR DOS_BUILD_DIR [MEMSIZE...]}
dos=${2:?usage: dos_memory.sh BUILD_DIR DOS_BUILD_DIR [MEMSIZE...]}
shift 2
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(1 2 3 4 5 6 7 8 10 11 12 13)
build=$(cd "$build" && pwd) && dos=$(cd "$dos" && pwd) || exit 2
script=${0##*/}
cwsdpmi=$(sed -n 's/^KESTRIX_CWSDPMI:FILEPATH=//p' "$dos/CMakeCache.txt")
for f in "$build/bench/make_log" "$build/bench/make_dat" "$dos/logadder/kstadd.exe" \
  "$dos/reports/kestrix.exe" "$cwsdpmi"; do
  [[ -f $f ]] || { echo "$script: $f is missing; build both trees first" >&2; exit 2; }
done
command -v dosbox >/dev/null || { echo "$script: needs dosbox" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kestrix-dos-memory.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
inputs=$scratch/inputs
mkdir -p "$inputs"
# A busy node's day (some 130 calls), and a year, ten and thirty years of ten calls a day.
"$build/bench/make_log" --kind=realistic --records="$inputs/day.dat" 128K "$inputs/day.log"
"$build/bench/make_dat" 3650 1 >"$inputs/year.dat"
"$build/bench/make_dat" 36500 10 >"$inputs/ten.dat"
"$build/bench/make_dat" 109500 30 >"$inputs/thirty.dat"

# dosbox_at MEMSIZE DIR LINE...: runs the lines as a batch file in DIR (C:), then its
# errorlevel into RC.TXT. DOSBox's IF opens a redirection even when false, so each
# errorlevel goes by a GOTO of its own.
dosbox_at() {
  local mem=$1 dir=$2
  shift 2
  {
    printf '@ECHO OFF\r\n'
    printf '%s\r\n' "$@"
    local i
    for ((i = 255; i >= 0; --i)); do printf 'IF ERRORLEVEL %d GOTO E%d\r\n' $i $i; done
    for ((i = 255; i >= 0; --i)); do printf ':E%d\r\nECHO %d > RC.TXT\r\nGOTO END\r\n' $i $i; done
    printf ':END\r\n'
  } >"$dir/ZZRUN.BAT"
  cat >"$dir.conf" <<EOF
[sdl]
output=surface
[dosbox]
machine=svga_s3
memsize=$mem
[cpu]
core=dynamic
cycles=fixed 1000000
[mixer]
nosound=true
[speaker]
pcspeaker=false
[dos]
xms=true
ems=true
umb=true
keyboardlayout=none
[autoexec]
mount c "$dir"
c:
CALL ZZRUN.BAT
exit
EOF
  HOME=$scratch SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 600 \
    dosbox -conf "$dir.conf" >"$dir.log" 2>&1
  echo $? >"$dir.dosbox_status"
  rm -f "$dir/ZZRUN.BAT"
}

# The thirty years' database the reports, CHECK, REBUILD and ZAP run on.
mkdir -p "$scratch/db"
cp "$dos/reports/kestrix.exe" "$scratch/db/KESTRIX.EXE"
cp "$cwsdpmi" "$scratch/db/CWSDPMI.EXE"
cp "$source_dir/examples/KESTRIX.INI" "$inputs/thirty.dat" "$scratch/db/"
mv "$scratch/db/thirty.dat" "$scratch/db/KESTRIX.DAT"
dosbox_at 64 "$scratch/db" "KESTRIX COLLECT > OUT.TXT"
[[ -s $scratch/db/KESTRIX.DB ]] || { echo "$script: the database could not be made" >&2; exit 1; }
cp "$scratch/db/KESTRIX.DB" "$inputs/thirty.db"

tasks=(kstadd collect1 collect10 collect30 daily monthly hourly check rebuild zap)
declare -A least
for start in swap noswap; do
  for task in "${tasks[@]}"; do
    for mem in "${sizes[@]}"; do
      d=$scratch/run-$start-$task-$mem
      mkdir -p "$d"
      cp "$cwsdpmi" "$d/CWSDPMI.EXE"
      case $task in
        kstadd) cp "$dos/logadder/kstadd.exe" "$d/KSTADD.EXE"; cp "$inputs/day.log" "$d/VERI_1.LOG" ;;
        *) cp "$dos/reports/kestrix.exe" "$d/KESTRIX.EXE"; cp "$source_dir/examples/KESTRIX.INI" "$d/" ;;
      esac
      case $task in
        kstadd) cmd="KSTADD 1" ;;
        collect1) cp "$inputs/year.dat" "$d/KESTRIX.DAT"; cmd="KESTRIX COLLECT" ;;
        collect10) cp "$inputs/ten.dat" "$d/KESTRIX.DAT"; cmd="KESTRIX COLLECT" ;;
        collect30) cp "$inputs/thirty.dat" "$d/KESTRIX.DAT"; cmd="KESTRIX COLLECT" ;;
        daily) cmd="KESTRIX DAILY --today=1999-12-16" ;;
        monthly) cmd="KESTRIX MONTHLY --today=1999-12-16" ;;
        hourly) cmd="KESTRIX HOURLY ALL --today=1999-12-16" ;;
        check) cmd="KESTRIX CHECK" ;;
        rebuild) cmd="KESTRIX REBUILD" ;;
        zap) cmd="KESTRIX ZAP" ;;
      esac
      case $task in kstadd | collect*) ;; *) cp "$inputs/thirty.db" "$d/KESTRIX.DB" ;; esac
      before=$(cd "$d" && md5sum -- * | sort)
      pre=()
      [[ $start = noswap ]] && pre=("CWSDPMI -p -s- > NUL")
      dosbox_at "$mem" "$d" "${pre[@]}" "$cmd > OUT.TXT"
      rc=$(tr -dc 0-9 <"$d/RC.TXT" 2>/dev/null)
      rm -f "$d/RC.TXT"
      out=$(tr -d '\r' <"$d/OUT.TXT" 2>/dev/null | grep -a -m1 -e 'FATAL' -e 'rror' -e 'damaged')
      rm -f "$d/OUT.TXT"
      ok=no
      case $task in
        kstadd) [[ $rc = 0 ]] && cmp -s "$d/KESTRIX.DAT" "$inputs/day.dat" && ok=yes ;;
        collect*) [[ $rc = 0 && ! -e $d/KESTRIX.DAT && -s $d/KESTRIX.DB ]] && ok=yes ;;
        *) [[ $rc = 0 ]] && ok=yes ;;
      esac
      files=changed
      [[ $(cd "$d" && rm -f CWSDPMI.SWP && md5sum -- * | sort) = "$before" ]] && files=unchanged
      [[ -n $rc ]] || rc="none (DOSBox ended with status $(cat "$d.dosbox_status"))"
      printf '%-6s %-9s memsize %2s: %-3s errorlevel %s, files %s %s\n' \
        "$start" "$task" "$mem" "$ok" "$rc" "$files" "$out"
      if [[ $ok = yes && -z ${least[$start-$task]:-} ]]; then least[$start-$task]=$mem; fi
      rm -rf "$d" "$d.conf" "$d.log" "$d.dosbox_status"
    done
  done
done

echo
printf '%-10s %-22s %-22s\n' task "least memsize (swap)" "least memsize (noswap)"
for task in "${tasks[@]}"; do
  printf '%-10s %-22s %-22s\n' "$task" "${least[swap-$task]:-none}" "${least[noswap-$task]:-none}"
done
