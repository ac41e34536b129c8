@echo off
rem The chain on the Windows host, as bbsstats-run does it on Linux: korvadin,
rem qox and mervion in the BBS directory, each only after the one before
rem it succeeded; the exit status is that of the step that failed. Keep it
rem beside korvadin.exe, qox.exe, qsort.exe and mervion.exe, and set
rem DOSDRIVE_C to the folder that DOSBox mounts as C:.
setlocal
if not defined DOSDRIVE_C set DOSDRIVE_C=C:\DOSBox\C
set COMSPEC=%SystemRoot%\system32\cmd.exe
set "PATH=%~dp0;%PATH%"
if not exist "%DOSDRIVE_C%\BBS\" (
  echo stats.bat: no folder %DOSDRIVE_C%\BBS 1>&2
  exit /b 3
)
cd /d "%DOSDRIVE_C%\BBS"
korvadin
if errorlevel 1 exit /b %errorlevel%
qox 50
if errorlevel 1 exit /b %errorlevel%
mervion 10 Harbour_Lights_BBS
