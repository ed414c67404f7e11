#!/usr/bin/env bash
# Refuses any C++ file of the tree (product code, tests and benchmarks: every tracked .cpp and .h)
# that the house .clang-format would lay out otherwise: clang-format --dry-run -Werror, changing
# nothing. Debian 12's clang-format 14 is the reference (scripts/install-deps.sh installs it):
# another version lays some constructs out otherwise, so it is only used, with a warning, when 14
# is missing. `clang-format-14 -i FILE` puts a file right.
# Usage: check-format.sh [FILE...]   (default: every tracked .cpp and .h)
set -euo pipefail
cd "$(dirname "$0")/.."
FORMAT=${ZLT_CLANG_FORMAT:-$(command -v clang-format-14 || command -v clang-format || true)}
[ -n "$FORMAT" ] || { echo "clang-format is not installed (bash scripts/install-deps.sh installs it)"; exit 1; }
version=$("$FORMAT" --version | sed -nE 's/.*version ([0-9]+).*/\1/p')
[ "$version" = 14 ] || echo "warning: $FORMAT is version ${version:-unknown}; CI checks with clang-format 14" >&2

if [ $# -gt 0 ]; then
  files=("$@")
else
  # Build folders are never tracked, but a build folder added by mistake is still not ours to lay out.
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -vE '^build[^/]*/')
fi
[ ${#files[@]} -gt 0 ] || { echo "no C++ files to check"; exit 1; }

# One diagnostic per place that would change; only the file names are kept from them.
set +e
report=$(printf '%s\0' "${files[@]}" |
  xargs -0 -P "$(nproc)" -n 16 "$FORMAT" --style=file --dry-run -Werror 2>&1 >/dev/null)
status=$?
set -e
offenders=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' <<<"$report" |
  cut -d: -f1 | sort | uniq -c | sort -rn || true)
if [ -n "$offenders" ]; then
  echo "files that .clang-format would lay out otherwise (places to change, file):"
  echo "$offenders"
  echo "$(wc -l <<<"$offenders") of ${#files[@]} files; clang-format-14 -i FILE puts one right"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "clang-format failed:"; echo "$report"; exit 1
fi
echo "every C++ file is laid out as .clang-format says (${#files[@]} files)"
