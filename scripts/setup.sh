#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the host program need,
# then builds for the 32-bit Windows build what Debian ships only as sources
# (LAPACK and BLAS from the source package lapack, pow from the source
# package musl, zlib, libzip and pugixml for fmuhost.exe, GoogleTest) into
# build-deps/win32/.  Does nothing when all is present already.
#   scripts/setup.sh            install what is missing (apt-get, with sudo when not root)
#   scripts/setup.sh --missing  only print what is missing, one line (empty when none)
#   scripts/setup.sh --clang-format  only print the clang-format that formats the sources
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: bash scripts/setup.sh [--missing|--clang-format]"
case "${1:-}" in
  "" | --missing | --clang-format) ;;
  -h | --help)
    cat <<TEXT
$usage

Installs the Debian packages the build, the tests and the host program need
(apt-get, with sudo when not run as root; the i386 architecture is added for
Wine and the 32-bit Linux build), then builds into build-deps/win32/ what the
32-bit Windows build needs and Debian ships only as sources: LAPACK and BLAS
from the source package lapack, pow (glibc's algorithm) from the source
package musl, and the static zlib, libzip and pugixml that fmuhost.exe links,
from their source packages (all fetched with apt-get source through a list
of source entries made from the machine's own apt sources, kept in
build-deps/apt/; the machine's apt configuration is not changed), and
GoogleTest from /usr/src/googletest.  Does nothing when all is present.
  --missing       only print what is missing, on one line (empty when none):
                  packages, and build-deps/win32 when that is not built
  --clang-format  only print the clang-format that formats the sources
  -h, --help      this text

Exit status: 0 when done, 2 for an unknown option, else that of apt-get or of
the build that failed.
TEXT
    exit 0
    ;;
  *)
    echo "setup.sh: unknown option $1" >&2
    echo "$usage   (--help tells more)" >&2
    exit 2
    ;;
esac
if (($# > 1)); then
  echo "setup.sh: one option at most, not also $2" >&2
  echo "$usage   (--help tells more)" >&2
  exit 2
fi
# The one clang-format version the sources are formatted with (scripts/format.sh
# runs it): another version lays some lines out otherwise.
clang_format=clang-format-14
if [ "${1:-}" = --clang-format ]; then
  echo "$clang_format"
  exit 0
fi
# The 32-bit Windows build (win32 thread model compilers, Wine to run what it
# builds, dpkg-dev to unpack the LAPACK sources) and the 32-bit Linux build
# (multilib compilers, the i386 LAPACK and BLAS) come after the native ones.
pkgs=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev liblapack-dev libblas-dev
      uthash-dev libzip-dev libpugixml-dev zip unzip locales clang libclang-rt-14-dev
      "$clang_format" python3 python3-scipy
      g++-mingw-w64-i686-win32 gcc-mingw-w64-i686-win32 gfortran-mingw-w64-i686-win32
      mingw-w64-i686-dev dpkg-dev googletest wine wine32:i386
      g++-multilib liblapack-dev:i386 libblas-dev:i386)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# build-deps/win32 is up to date when its stamp holds the digest of what it
# is built from (the recipe and the toolchain file).
deps=$root/build-deps/win32
recipe=("$root/cmake/win32-deps/CMakeLists.txt" "$root/cmake/win32-deps/gtest_notification.h"
        "$root/cmake/win32-deps/musl_libm.h" "$root/cmake/toolchain-i686-w64-mingw32.cmake")
digest=$(cat "${recipe[@]}" | sha1sum | cut -d' ' -f1)
deps_built() { [ "$(cat "$deps/.stamp" 2>/dev/null)" = "$digest" ]; }

if [ "${1:-}" = --missing ]; then
  deps_built || missing+=(build-deps/win32)
  echo "${missing[*]}"
  exit 0
fi
if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

if deps_built; then exit 0; fi
# The source entries: the machine's own entries (deb822 .sources files and
# one-line lists) with their type changed to deb-src, in a folder of our own
# that apt reads instead of the machine's configuration.
apt_dir=$root/build-deps/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/src"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed -E 's/^Types:.*$/Types: deb-src/' "$f" >"$apt_dir/sources/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources/$(basename "$f").list"
done
apt_options=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources"
             -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
             -o APT::Sandbox::User="$(id -un)")
apt-get -qq "${apt_options[@]}" update
# Each source package in the version apt would install; when a mirror lacks
# that one's files (a security update's sources, say), the other versions
# the lists name, newest first.
fetch_source() {
  local version
  (cd "$apt_dir/src" && apt-get -qq "${apt_options[@]}" source "$1" >/dev/null 2>&1) && return 0
  for version in $(apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' |
    sort -ruV); do
    (cd "$apt_dir/src" && apt-get -qq "${apt_options[@]}" source "$1=$version" >/dev/null 2>&1) &&
      return 0
  done
  echo "setup.sh: apt-get source $1 failed for every version the source lists name" >&2
  return 1
}
for package in lapack musl zlib libzip pugixml; do fetch_source "$package"; done
source_dir() { find "$apt_dir/src" -maxdepth 1 -type d -name "$1" | sort -V | tail -n 1; }
lapack_src=$(source_dir 'lapack-3.11*')
musl_src=$(source_dir 'musl-1.2*')
zlib_src=$(source_dir 'zlib-1.*')
libzip_src=$(source_dir 'libzip-1.*')
pugixml_src=$(source_dir 'pugixml-1.*')
if [ -z "$lapack_src" ] || [ -z "$musl_src" ] || [ -z "$zlib_src" ] || [ -z "$libzip_src" ] ||
  [ -z "$pugixml_src" ]; then
  echo "setup.sh: apt-get source gave no LAPACK 3.11, musl 1.2, zlib, libzip or pugixml" \
    "sources in $apt_dir/src" >&2
  exit 1
fi
# LAPACK and BLAS, pow, the host program's libraries and GoogleTest, for the
# target.
rm -rf "$deps" "$root/build-deps/win32-build"
cmake -S "$root/cmake/win32-deps" -B "$root/build-deps/win32-build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DLAPACK_SOURCE="$lapack_src" \
  -DMUSL_SOURCE="$musl_src" -DZLIB_SOURCE="$zlib_src" -DLIBZIP_SOURCE="$libzip_src" \
  -DPUGIXML_SOURCE="$pugixml_src" >/dev/null
cmake --build "$root/build-deps/win32-build" -j"$(nproc)" >/dev/null
cmake --install "$root/build-deps/win32-build" >/dev/null
echo "$digest" >"$deps/.stamp"
