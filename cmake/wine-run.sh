#!/bin/sh
# Runs a Windows program under Wine the way the tests need it: no debug chatter on
# standard error, no Mono or Gecko installer, and no crash debugger, which would turn a
# crash into exit status 0.
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d}"
export WINEDEBUG WINEDLLOVERRIDES
exec wine "$@"
