#!/usr/bin/env bash
# Builds a static libdeflate for one MinGW-w64 target from an unpacked libdeflate source tree
# with its own Makefile, and installs it into PREFIX (include/, lib/libdeflate.a).
# scripts/setup.sh calls this; a change to this file or to mingw-library.sh makes setup.sh
# rebuild.
# Usage: build-libdeflate-mingw.sh SOURCE_DIR TRIPLE PREFIX BUILD_DIR
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/mingw-library.sh"
[[ -f $src/Makefile && -f $src/libdeflate.h ]] || {
  echo "build-libdeflate-mingw: $src is not a libdeflate source tree" >&2
  exit 1
}

# The Makefile builds beside the sources, so it works on a copy.
rm -rf "$build"
mkdir -p "$(dirname "$build")"
cp -a "$src" "$build"
# For a MinGW compiler the Makefile names the static library libdeflatestatic.lib.
make -C "$build" -j2 CC="$triple-gcc-posix" AR="$triple-ar" CFLAGS="$cflags" \
  libdeflatestatic.lib >/dev/null

stage=$prefix.staging
rm -rf "$stage"
mkdir -p "$stage/include" "$stage/lib"
cp "$build/libdeflate.h" "$stage/include/"
cp "$build/libdeflatestatic.lib" "$stage/lib/libdeflate.a"
rm -rf "$prefix"
mv "$stage" "$prefix"
