#!/usr/bin/env bash
# Builds a static libdeflate for one MinGW-w64 target from an unpacked libdeflate source tree
# with its own Makefile, and installs it into PREFIX (include/, lib/libdeflate.a).
# scripts/setup.sh calls this; a change to this file makes setup.sh rebuild.
# Usage: build-libdeflate-mingw.sh SOURCE_DIR TRIPLE PREFIX BUILD_DIR
set -euo pipefail

if (($# != 4)); then
  echo "usage: $0 SOURCE_DIR TRIPLE PREFIX BUILD_DIR" >&2
  exit 2
fi
src=$1 triple=$2 prefix=$3 build=$4

case $triple in
  # The same float code generation as the program's own i686 build.
  i686-w64-mingw32) cflags="-msse2 -mfpmath=sse" ;;
  x86_64-w64-mingw32) cflags="" ;;
  *)
    echo "build-libdeflate-mingw: unknown target $triple" >&2
    exit 2
    ;;
esac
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
