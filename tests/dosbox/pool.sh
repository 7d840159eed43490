#!/bin/sh
# pool.sh start ROOT GUEST CWSDPMI | stop ROOT
# The DOSBox sessions that dosbox_run keeps under ROOT: start makes ROOT afresh (ending
# the sessions a run that was cut short left behind), stop ends them and removes ROOT.
# The sessions themselves are started by the runs that need them. Start also copies the
# guest (DOSRUN.EXE) and CWSDPMI.EXE into ROOT/nobody, where the runs as nobody, who may
# not read the build tree, find them.
set -eu
action=$1
root=$2

stop_all() {
  for pid_file in "$root"/*/pid; do
    [ -f "$pid_file" ] || continue
    kill -9 "$(cat "$pid_file")" 2>/dev/null || true
  done
  rm -rf "$root"
}

case $action in
  start)
    stop_all
    mkdir -p -m 755 "$root" "$root/nobody"
    cp "$3" "$root/nobody/DOSRUN.EXE"
    cp "$4" "$root/nobody/CWSDPMI.EXE"
    chmod 644 "$root/nobody/DOSRUN.EXE" "$root/nobody/CWSDPMI.EXE"
    ;;
  stop)
    stop_all
    ;;
  *)
    echo "usage: $0 start ROOT GUEST CWSDPMI | stop ROOT" >&2
    exit 2
    ;;
esac
