#!/usr/bin/env bash
# How long the updater's window goes without an answer during a whole run: a package of 50 MB
# (one file of random bytes) and 3000 files of 4 KiB, downloaded at 3 MB/s from a local nginx,
# then installed over an application of 3000 files. zlt_answer_probe pings the window every 20 ms
# from a thread and prints the longest wait per step.
#
#   bench/answer/run.sh            offscreen
#   ZLT_BENCH_X=1 bench/answer/run.sh   on an Xvfb server of its own (the xcb platform)
#
# Environment: ZLT_BENCH_BUILD (default <repository>/build), ZLT_BENCH_RATE (default 3m),
# ZLT_BENCH_MB (default 50).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/bench/common.sh"
build=${ZLT_BENCH_BUILD:-$root/build}
rate=${ZLT_BENCH_RATE:-3m}
megabytes=${ZLT_BENCH_MB:-50}
bench_require zip nginx python3 timeout
cmake --build "$build" -j1 --target zlt_answer_probe >/dev/null
bench_work zlt-answer

package=$work/package
mkdir -p "$package/data" "$work/www/acme/Produccion" "$work/app/data"
head -c $((megabytes * 1000 * 1000)) /dev/urandom >"$package/big.bin"
for i in $(seq 0 2999); do head -c 4096 /dev/urandom >"$package/data/f$i.bin"; done
(cd "$package" && zip -qr -1 "$work/www/acme/Produccion/acme.zip" .)
for i in $(seq 0 2999); do head -c 4096 /dev/urandom >"$work/app/data/f$i.bin"; done
printf '#!/bin/sh\nexit 0\n' >"$work/app/acme.sh"
chmod +x "$work/app/acme.sh"

start_nginx "$work/run" "$work/www" /acme/Produccion/acme.zip '' "limit_rate $rate;"
cat >"$work/app/updater.cfi" <<CFI
[UPDATE]
APPNAME=Acme
APPEXE=acme.sh
SERVER1=http://127.0.0.1:$nginx_port/
PATHUPD=acme
FILEPHP=x.php
FILEZIP=acme.zip
TRIAL=0
CFI

probe=("$build/bin/zlt_answer_probe" "$work/app")
if [[ ${ZLT_BENCH_X:-0} == 1 ]]; then
    bench_require Xvfb
    Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" &
    bench_pids+=("$!")
    for _ in $(seq 50); do [[ -s $work/display ]] && break; sleep 0.1; done
    export DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb
fi
echo "package: $(stat -c %s "$work/www/acme/Produccion/acme.zip") bytes at $rate/s; platform $QT_QPA_PLATFORM"
timeout 600 "${probe[@]}"
