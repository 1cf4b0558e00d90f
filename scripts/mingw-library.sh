# Sourced by the scripts that build a static library for one MinGW-w64 target from Debian's
# source (build-<library>-mingw.sh): reads their four arguments into src, triple, prefix and
# build, and sets processor and cflags for the target. A change here rebuilds every library.
if (($# != 4)); then
  echo "usage: $0 SOURCE_DIR TRIPLE PREFIX BUILD_DIR" >&2
  exit 2
fi
src=$1 triple=$2 prefix=$3 build=$4

case $triple in
  # The same float code generation as the program's own i686 build.
  i686-w64-mingw32) processor=i686 cflags="-msse2 -mfpmath=sse" ;;
  x86_64-w64-mingw32) processor=x86_64 cflags="" ;;
  *)
    echo "$(basename "$0"): unknown target $triple" >&2
    exit 2
    ;;
esac
