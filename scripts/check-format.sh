#!/usr/bin/env bash
# Checks every tracked C++ file against the project's .clang-format and lists the files that
# differ (clang-format 14, Debian 12's; another release may format differently). Fix with
#   git ls-files '*.cc' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || {
  echo "check-format: clang-format is missing (scripts/setup.sh installs it)" >&2
  exit 1
}
git ls-files -z '*.cc' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "Formatting checked: $(git ls-files '*.cc' '*.h' | wc -l) files."
