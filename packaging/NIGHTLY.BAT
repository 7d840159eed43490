@ECHO OFF
REM Kestrix nightly event, after midnight.
REM Change C:\KESTRIX and \BBS below if yours are elsewhere.
CD \BBS
C:\KESTRIX\KESTRIX COLLECT
IF ERRORLEVEL 1 GOTO FAILED
C:\KESTRIX\KESTRIX DAILY
C:\KESTRIX\KESTRIX MONTHLY
C:\KESTRIX\KESTRIX HOURLY DAY
GOTO END
:FAILED
ECHO KESTRIX COLLECT failed: the reports stay as they were.
:END
