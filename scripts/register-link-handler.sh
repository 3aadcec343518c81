#!/usr/bin/env bash
# Makes the Guest program the user's handler of "zovodudozud://" links: its desktop entry
# goes into the user's applications folder ($XDG_DATA_HOME/applications), naming the given
# program by its full path, and becomes the scheme's default with xdg-mime.
#   scripts/register-link-handler.sh PROGRAM
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:?usage: register-link-handler.sh PROGRAM}
case "$program" in
  /*) ;;
  *) program="$(pwd)/$program" ;;
esac
template="$root/src/products/winnt/guest/program/pgrguest.desktop"
applications="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$applications"

# An Exec path with blanks or the entry format's reserved characters is quoted: inside the
# quotes '"', '`', '$' and '\' take a backslash, and then, as in every value of the file,
# each backslash is written twice.
exec_path=$program
if [[ "$program" =~ [[:space:]\"\'\\\$\`\<\>\~\|\&\;\*\?\#\(\)] ]]; then
  escaped=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
  exec_path="\"$escaped\""
fi
entry="$applications/pgrguest.desktop"
tmp=$(mktemp "$applications/.pgrguest.XXXXXX")
PGR_EXEC_PATH=$exec_path awk '
  /^Exec=PgrGuest / { sub(/^Exec=PgrGuest /, ""); print "Exec=" ENVIRON["PGR_EXEC_PATH"] " " $0; next }
  { print }
' "$template" >"$tmp"
chmod 0644 "$tmp"
mv "$tmp" "$entry"

if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$applications" >/dev/null 2>&1 || true
fi
xdg-mime default pgrguest.desktop x-scheme-handler/zovodudozud
