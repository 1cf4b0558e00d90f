#!/bin/sh
# Installs the parse service's web parts (the streaming players its pages load, and the parser
# its tests check the pages' own scripts with), at the versions pinned by the committed
# lockfile, into the build tree: build/web/node_modules/. Kept once installed from the same
# lockfile. Usage: scripts/install-web-parts.sh [FOLDER]   (default build/web)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/web"}
src=$root/service
stamp=$out/.lock-installed

# Files the pages load that lie outside a package's dist/ folder, where the service looks for
# the players: each is served by the name of a link beside node_modules.
link_flat_parts() {
  ln -sfn node_modules/core-js-bundle/minified.js "$out/core-js-bundle.min.js"
}

# npm leaves its own record of a finished install in node_modules/.package-lock.json.
if [ -f "$stamp" ] && cmp -s "$src/package-lock.json" "$stamp" &&
  [ -f "$out/node_modules/.package-lock.json" ]; then
  link_flat_parts
  exit 0
fi
command -v npm >/dev/null 2>&1 || {
  echo "install-web-parts: npm is not installed (Node.js's npm brings the streaming players)" >&2
  exit 1
}
mkdir -p "$out"
cp "$src/package.json" "$src/package-lock.json" "$out/"
# Only the pinned files: no install scripts, no audit or funding calls.
(cd "$out" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
link_flat_parts
cp "$src/package-lock.json" "$stamp"
echo "$out/node_modules"
