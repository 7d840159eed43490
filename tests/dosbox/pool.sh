#!/bin/sh
# pool.sh start|stop ROOT
# The DOSBox sessions that dosbox_run keeps under ROOT: start makes ROOT afresh (ending
# the sessions a run that was cut short left behind), stop ends them and removes ROOT.
# The sessions themselves are started by the runs that need them.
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
    mkdir -p -m 755 "$root"
    ;;
  stop)
    stop_all
    ;;
  *)
    echo "usage: $0 start|stop ROOT" >&2
    exit 2
    ;;
esac
