#!/usr/bin/env bash
# Checks every C and C++ file that git tracks against the repository's .clang-format. Prints each file
# whose formatting differs and exits 1 when there is one; exits 0 when all agree. Changes nothing.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format not found (scripts/bootstrap.sh installs it)" >&2
  exit 2
fi

differ=0
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run --Werror --style=file "$file" >/dev/null 2>&1; then
    echo "$file"
    differ=$((differ + 1))
  fi
done < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')

if [ "$differ" -gt 0 ]; then
  echo "check-format: $differ file(s) differ from .clang-format (clang-format -i FILE mends one)" >&2
  exit 1
fi
echo "check-format: every file agrees with .clang-format"
