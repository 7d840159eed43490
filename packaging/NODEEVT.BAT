@ECHO OFF
REM Kestrix node event, once the caller has gone; for node 1:
REM CALL C:\KESTRIX\NODEEVT 1
REM Change C:\KESTRIX and \BBS below if yours are elsewhere.
CD \BBS
C:\KESTRIX\KSTADD %1
IF ERRORLEVEL 2 GOTO FAILED
IF ERRORLEVEL 1 GOTO END
DEL VERI_%1.LOG
GOTO END
:FAILED
ECHO KSTADD %1 failed: VERI_%1.LOG is kept for the next run.
:END
