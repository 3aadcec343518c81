#!/usr/bin/env bash
# Builds everything and starts the Guest program. Installs what is missing first.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
cd "$root"
case "${1:-}" in
  -h|--help)
    cat <<'EOF'
usage: ./run.sh [ARGUMENTS...]
Installs what is missing (Debian packages), builds everything in build/, and starts the
Guest program PgrGuest with ARGUMENTS.
EOF
    exit 0 ;;
esac
scripts/ensure-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
program="$root/build/src/products/winnt/guest/PgrGuest"
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "The build did not make the Guest program $program." >&2
exit 1
