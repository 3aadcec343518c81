#!/usr/bin/env bash
# Builds everything and starts the Guest program. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
case "${1:-}" in
  -h|--help)
    cat <<'EOF'
usage: ./run.sh [ARGUMENTS...]
Installs what is missing (Debian packages), builds everything in build/, registers the
built program as the user's handler of "zovodudozud://" links, and starts the Guest
program PgrGuest with ARGUMENTS.
EOF
    exit 0 ;;
esac
scripts/ensure-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
program="$root/build/src/products/winnt/guest/PgrGuest"
if [ -x "$program" ]; then
  # Links clicked in a browser then reach this build; a desktop that cannot take the
  # registration still gets its program.
  scripts/register-link-handler.sh "$program" ||
    echo "The program could not be registered as the handler of zovodudozud:// links." >&2
  exec "$program" "$@"
fi
echo "The build did not make the Guest program $program." >&2
exit 1
