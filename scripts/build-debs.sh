#!/usr/bin/env bash
# Builds the Debian packages quorvel and quorvel-parse-service from this tree, the Debian way
# (dpkg-buildpackage over debian/), and puts the two .deb files into OUT.
# Usage: scripts/build-debs.sh OUT [WORK]   (WORK, default build/deb, holds the build)
#
# The build runs in a copy of the tree under WORK, so debhelper's files never land in the
# source tree or in a preset's build folder. Needs the build dependencies of debian/control
# (`apt-get build-dep ./`) and the streaming players in the build tree
# (scripts/install-web-parts.sh).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(($# >= 1 && $# <= 2)) || {
  echo "usage: $0 OUT [WORK]" >&2
  exit 2
}
mkdir -p "$1" "${2:-$root/build/deb}"
out=$(cd "$1" && pwd)
work=$(cd "${2:-$root/build/deb}" && pwd)
source=$work/source

say() { printf 'build-debs: %s\n' "$*"; }

"$root/scripts/install-web-parts.sh" >/dev/null
rm -rf "$source"
mkdir -p "$source"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$source" -xf -
# The streaming players the pages name, found where the service finds them in the build tree,
# flat in build/players: debian/rules installs them beside the service.
"$root/scripts/build-service-pyz.py" --players-into "$source/build/players"

say "building in $source"
(cd "$source" && DEB_BUILD_OPTIONS="parallel=2 noautodbgsym ${DEB_BUILD_OPTIONS:-}" \
  dpkg-buildpackage --build=binary --no-sign)

# dpkg-buildpackage writes its results beside the source folder.
version=$(cd "$source" && dpkg-parsechangelog -SVersion)
rm -f "$out"/quorvel_*.deb "$out"/quorvel-parse-service_*.deb
mv "$work"/quorvel_"$version"_*.deb "$work"/quorvel-parse-service_"$version"_all.deb "$out/"
rm -f "$work"/quorvel_"$version"_*.buildinfo "$work"/quorvel_"$version"_*.changes
say "packages in $out:"
ls -1 "$out"/*.deb
