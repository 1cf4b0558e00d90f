#!/usr/bin/env bash
# The release, in build/package/: the Debian packages quorvel and quorvel-parse-service, the
# Windows programs quorvel-VERSION-x86.exe and quorvel-VERSION-x64.exe, the parse service as one
# file for any CPython from 3.9 (quorvel-parse-service-VERSION.pyz), and SHA256SUMS over all
# five. Prepares the machine first (scripts/setup.sh: as root when something is missing).
# Install on this machine afterwards with: apt install ./build/package/*.deb
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
out=$root/build/package

say() { printf 'package: %s\n' "$*"; }

scripts/setup.sh

version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || {
  echo "package: no project version in CMakeLists.txt" >&2
  exit 1
}
say "Quorvel $version"
mkdir -p "$out"
rm -f "$out"/*.deb "$out"/quorvel-*.exe "$out"/quorvel-parse-service-*.pyz "$out/SHA256SUMS"

say "Debian packages"
scripts/build-debs.sh "$out"
# A release with lintian errors is not one; its warnings are printed for the maintainers.
lintian --fail-on error "$out"/*.deb

say "the parse service as one file"
scripts/build-service-pyz.py "$out/quorvel-parse-service-$version.pyz"

# The presets' release builds of the program alone, in folders of their own.
for target in win32:x86 win64:x64; do
  preset=${target%%:*} arch=${target##*:}
  build=$out/build-$preset
  say "Windows $arch ($preset preset)"
  cmake --preset "$preset" -B "$build" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" --target quorvel -j2
  cp "$build/src/platform/win32/quorvel.exe" "$out/quorvel-$version-$arch.exe"
done

(cd "$out" && sha256sum -- *.deb "quorvel-$version-x86.exe" "quorvel-$version-x64.exe" \
  "quorvel-parse-service-$version.pyz" >SHA256SUMS)
say "done:"
(cd "$out" && ls -l -- *.deb *.exe *.pyz SHA256SUMS)
