@echo off
rem Download statistics, run after the nightly event
cd \BBS
korvadin
qox 50
if errorlevel 1 goto end
mervion 10 Harbour_Lights_BBS
:end
