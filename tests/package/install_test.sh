#!/usr/bin/env bash
# The component as an application developer gets it: `cmake --install` of this build into a folder
# that is then moved (the package must not depend on where it was installed), examples/acme
# configured and built against it as a project of its own, and run against releases that the
# installed zlt-publish made, served by php on loopback. Exit code 77: skipped, the reason printed.
# Usage: install_test.sh BUILD SOURCE CXX_COMPILER [FLAGS]   (FLAGS: the build's sanitizer flags)
set -euo pipefail
build=$1 source=$2 compiler=$3 flags=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/zlt-package.XXXXXX")
server_pid=""
finish() {
  # Only the server this test started, by its process id.
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT
fail() { echo "FAIL: $*"; exit 1; }
run() { # LOG COMMAND...: runs the command, its output in LOG, shown when it fails.
  local log=$1
  shift
  local code=0
  "$@" >"$log" 2>&1 || code=$?
  [ $code -eq 0 ] || { cat "$log"; fail "$* ended with $code"; }
}
command -v php >/dev/null || { echo "SKIP: php is not installed (scripts/install-deps.sh installs it)"; exit 77; }

echo "== cmake --install into a folder that is then moved"
run "$work/install.log" cmake --install "$build" --prefix "$work/staged"
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
for program in updater zlt-publish; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not installed"
done
[ -f "$prefix/include/zlt/webupdater/WebUpdater.h" ] || fail "the component's header is not in include/zlt/"
if hits=$(grep -rlF -e "$source" -e "$build" -e "$work/staged" --include='*.cmake' "$prefix"); then
  fail "the package names a folder of the build, the sources or the first prefix: $hits"
fi

echo "== examples/acme, a project of its own, against the installed package"
run "$work/configure.log" cmake -S "$source/examples/acme" -B "$work/acme" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags"
run "$work/build.log" cmake --build "$work/acme" -j 1
app=$work/acme
cmp -s "$prefix/bin/updater" "$app/updater" || fail "the example's folder lacks the installed updater"
[ -f "$app/updater.cfi" ] || fail "the example's folder lacks updater.cfi"

echo "== releases 2.0 and 1.0 by the installed zlt-publish, served by php on loopback"
mkdir -p "$work/files" "$work/www/newer" "$work/www/same" && echo "Acme" >"$work/files/readme.txt"
run "$work/publish.log" "$prefix/bin/zlt-publish" --from "$work/files" --version 2.0 --app acme --channel Produccion \
  --to "$work/www/newer"
run "$work/publish.log" "$prefix/bin/zlt-publish" --from "$work/files" --version 1.0 --app acme --channel Produccion \
  --to "$work/www/same"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$port" -t "$work/www" >"$work/php.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done

# The hand-over is the example's part: a stand-in updater records how it was started.
cat >"$app/updater" <<STUB
#!/bin/sh
printf '%s\n' "\$*" >"$work/handed-over.part" && mv "$work/handed-over.part" "$work/handed-over"
STUB
chmod +x "$app/updater"

# release folder | acme's argument | what acme says | asked the server | the updater's arguments ("": not started)
cases=(
  "newer||a newer version is installed when Acme ends|yes|VER=1.0"
  "same||no newer version|yes|"
  "newer|Upd=1|updated just now|no|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r release argument state asked handed <<<"$row"
  rm -f "$work/handed-over"
  printf '[UPDATE]\nAPPNAME=Acme\nAPPEXE=acme\nSERVER1=http://127.0.0.1:%s/\nPATHUPD=%s\nFILEPHP=checkUpdates.php\nFILEZIP=acme.zip\n' \
    "$port" "$release" >"$app/updater.cfi"
  # shellcheck disable=SC2086 # an empty argument is none
  code=0
  QT_QPA_PLATFORM=offscreen "$app/acme" --no-window $argument >"$work/acme.log" 2>&1 || code=$?
  [ $code -eq 0 ] || { cat "$work/acme.log"; fail "[$row] acme ended with $code"; }
  grep -qF "acme: Acme 1.0: $state" "$work/acme.log" || { cat "$work/acme.log"; fail "[$row] acme did not say: $state"; }
  if [ "$asked" = yes ] && ! grep -q "Update check http://127.0.0.1:$port/$release/Produccion/" "$work/acme.log"; then
    cat "$work/acme.log"; fail "[$row] acme did not ask the server"
  fi
  if [ "$asked" = no ] && grep -q "Update check" "$work/acme.log"; then
    cat "$work/acme.log"; fail "[$row] acme asked the server after an update"
  fi
  if [ -n "$handed" ]; then
    for _ in $(seq 300); do [ -f "$work/handed-over" ] && break; sleep 0.1; done
    [ -f "$work/handed-over" ] || { cat "$work/acme.log"; fail "[$row] the updater was not started"; }
    [ "$(cat "$work/handed-over")" = "$handed" ] || fail "[$row] the updater got '$(cat "$work/handed-over")', not '$handed'"
  elif grep -q "handed over" "$work/acme.log"; then
    fail "[$row] acme started the updater"
  fi
  echo "ok: [$row]"
done
echo "the installed package builds examples/acme, which checks and hands over"
