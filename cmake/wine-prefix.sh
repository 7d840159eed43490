#!/bin/sh
# wine-prefix.sh start|stop ROOT
# Starts (or stops and removes) the Wine prefixes the tests run in under ROOT: one for
# the user running the tests and, when that is root, one for nobody, whom Wine will not
# let use root's prefix. Each gets its own persistent wineserver, started before any
# test so that no test waits on one starting or stopping.
set -eu
action=$1
root=$2
nobody=65534

as_nobody() {
  setpriv --reuid=$nobody --regid=$nobody --clear-groups "$@"
}

wine_env() {
  # $1: the directory holding prefix/, home/ and tmp/
  echo "WINEPREFIX=$1/prefix HOME=$1/home TMPDIR=$1/tmp WINEDEBUG=-all" \
       "WINEDLLOVERRIDES=mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
}

start_one() {
  # $1: directory, then the command prefix that runs as its owner
  dir=$1
  shift
  "$@" mkdir -p "$dir/prefix" "$dir/home" "$dir/tmp"
  # Not holding the test's output open, or CTest waits for the server to end.
  # shellcheck disable=SC2046
  "$@" env $(wine_env "$dir") wineserver -p </dev/null >/dev/null 2>&1
  # shellcheck disable=SC2046
  "$@" env $(wine_env "$dir") wineboot -i </dev/null >/dev/null 2>&1
}

stop_one() {
  dir=$1
  shift
  if [ -d "$dir/prefix" ]; then
    # shellcheck disable=SC2046
    "$@" env $(wine_env "$dir") wineserver -k 2>/dev/null || true
  fi
}

stop_all() {
  stop_one "$root/user"
  if [ "$(id -u)" = 0 ]; then stop_one "$root/nobody" as_nobody; fi
  rm -rf "$root"
}

case $action in
  start)
    # A run that was cut short leaves its servers behind: they go first.
    stop_all
    mkdir -p -m 755 "$root"
    start_one "$root/user"
    if [ "$(id -u)" = 0 ]; then
      mkdir -m 755 "$root/nobody"
      chown $nobody:$nobody "$root/nobody"
      start_one "$root/nobody" as_nobody
    fi
    ;;
  stop)
    stop_all
    ;;
  *)
    echo "usage: $0 start|stop ROOT" >&2
    exit 2
    ;;
esac
