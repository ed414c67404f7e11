#!/usr/bin/env bash
# Refuses any function of product code (every folder but tests/ and bench/) longer than 60 lines.
# The files of the Linux build are measured by clang-tidy's readability-function-size over the
# build's compile_commands.json; platform/win32/, which this machine does not compile, by a brace
# scan (scripts/function-lengths.py) that counts a body's lines as clang-tidy does.
# Usage: check-function-size.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
[ -f "$BUILD/compile_commands.json" ] || { echo "no $BUILD/compile_commands.json: configure the build first"; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' | grep -vE '^(tests|bench)/' | grep -v '/win32/')
mapfile -t win32 < <(git ls-files 'platform/win32/*.cpp')
config='{Checks: "-*,readability-function-size", CheckOptions: [{key: readability-function-size.LineThreshold, value: 60}]}'
report=$(printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$BUILD" --quiet --config="$config" 2>/dev/null |
  grep -E 'readability-function-size|lines including' || true)
scan_status=0
scan=$(python3 scripts/function-lengths.py --max 60 "${win32[@]}") || scan_status=$?
# 1: some function is longer; anything else but 0: the scan itself failed.
[ "$scan_status" -le 1 ] || { echo "the brace scan of platform/win32 failed ($scan_status)"; exit 1; }
if [ -n "$report" ] || [ -n "$scan" ]; then
  echo "functions longer than 60 lines:"
  [ -z "$report" ] || echo "$report"
  [ -z "$scan" ] || echo "$scan"
  exit 1
fi
echo "every function of product code has at most 60 lines (${#files[@]} files by clang-tidy," \
  "${#win32[@]} of platform/win32 by the brace scan)"
