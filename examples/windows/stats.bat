@echo off
rem The chain on the Windows host, as bbsstats-run does it on Linux: korvadin,
rem qox and mervion in the BBS directory, each only after the one before it
rem succeeded; the exit status is that of the step that failed. Keep it
rem beside korvadin.exe, qox.exe, qsort.exe and mervion.exe.
rem
rem The board's settings: DOSDRIVE_C, the folder that DOSBox mounts as C:;
rem LEVEL, qox's highest security level; ROWS and SYSTEM_NAME, mervion's
rem rows and the board's name (an underscore for each blank). Each is taken
rem from the environment when set there (setx SYSTEM_NAME My_Own_BBS), else
rem from the lines below: edit them to your board's. A name with letters
rem beyond ASCII written below needs this file saved in code page 437 (DOS,
rem "OEM-US"), the screens' own; one set in the environment needs nothing.
setlocal
rem The lines after this one are read in code page 437, whatever the
rem console's; the console's own is put back at the end.
for /f "tokens=2 delims=:." %%c in ('chcp') do set "STATS_CONSOLE=%%c"
chcp 437 >nul 2>&1
if not defined DOSDRIVE_C set "DOSDRIVE_C=C:\DOSBox\C"
if not defined LEVEL set "LEVEL=50"
if not defined ROWS set "ROWS=10"
if not defined SYSTEM_NAME set "SYSTEM_NAME=Harbour_Lights_BBS"
set "COMSPEC=%SystemRoot%\system32\cmd.exe"
set "PATH=%~dp0;%PATH%"
set STATUS=0
if not exist "%DOSDRIVE_C%\BBS\" (
  echo stats.bat: no folder %DOSDRIVE_C%\BBS 1>&2
  set STATUS=3
  goto end
)
cd /d "%DOSDRIVE_C%\BBS"
korvadin
if errorlevel 1 goto failed
qox %LEVEL%
if errorlevel 1 goto failed
mervion %ROWS% %SYSTEM_NAME%
if errorlevel 1 goto failed
goto end
:failed
set STATUS=%errorlevel%
:end
if defined STATS_CONSOLE chcp %STATS_CONSOLE% >nul 2>&1
exit /b %STATUS%
