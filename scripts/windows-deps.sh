#!/usr/bin/env bash
# Builds the libraries the Windows program and its tests need, from Debian's own sources, with
# the MinGW toolchain: libzip (over libz-mingw-w64), SQLite, cpp-httplib's single header
# and GoogleTest. Each lands in a folder named by its Debian version under the cache
# (DABORI_WIN_CACHE, default ~/.cache/dabori-win), so later runs reuse it. Prints the prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/debian_mirror.sh"

cache=${DABORI_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dabori-win}
jobs=${DABORI_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$cache"

source_version() { dpkg-query -W -f='${source:Version}' "$1"; }
libzip_version=$(source_version libzip-dev)
httplib_version=$(source_version libcpp-httplib-dev)
gtest_version=$(source_version googletest)
zlib_version=$(source_version libz-mingw-w64-dev)
sqlite_version=$(source_version libsqlite3-dev)
# A change to the toolchain or to this script makes a new prefix too.
recipe=$(cat "$toolchain" "$0" | sha256sum | cut -c1-12)
prefix=$cache/libzip_${libzip_version}-httplib_${httplib_version}-gtest_${gtest_version}-zlib_${zlib_version}-sqlite_${sqlite_version}-$recipe

# Concurrent test runs share the cache: one builds, the others wait and reuse.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Third-party builds talk a lot; their output is shown only when a step fails.
quiet() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log" >&2; return 1; }; }
echo "building the Windows libraries into $prefix" >&2

# Debian's source packages through a private apt state: deb-src of the machine's own mirror;
# the machine's apt configuration stays as it is.
mirror=$(debian_mirror)
if [ -z "$mirror" ]; then echo "no Debian mirror found in the apt sources" >&2; exit 1; fi
apt_state=$work/apt
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm main" \
  >"$apt_state/sources.list"
apt_opts=(-o Dir::Etc::SourceList="$apt_state/sources.list" -o Dir::Etc::SourceParts=/nonexistent
          -o Dir::State::Lists="$apt_state/lists" -o Dir::Cache="$apt_state/cache"
          -o APT::Sandbox::User=root -qq)
quiet apt-get "${apt_opts[@]}" update
(cd "$work" && quiet apt-get "${apt_opts[@]}" source "libzip=$libzip_version" "cpp-httplib=$httplib_version" \
  "sqlite3=$sqlite_version")

stage=$work/prefix
cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage"
       -DBUILD_SHARED_LIBS=OFF -Wno-dev)

# libzip for reading zips only: deflate through zlib, no other codecs, no encryption.
quiet cmake -S "$work"/libzip-*/ -B "$work/build-libzip" "${cross[@]}" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
quiet cmake --build "$work/build-libzip" -j"$jobs"
quiet cmake --install "$work/build-libzip"

# SQLite: the source tree makes its one-file form on the build machine (with tclsh), which
# is then compiled for Windows; threads serialized, no extension loading.
(cd "$work"/sqlite3-*/ && quiet ./configure --disable-tcl && quiet make sqlite3.c)
mkdir -p "$work/build-sqlite" "$stage/lib" "$stage/include"
quiet x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
  -c "$work"/sqlite3-*/sqlite3.c -o "$work/build-sqlite/sqlite3.o"
quiet x86_64-w64-mingw32-ar rcs "$stage/lib/libsqlite3.a" "$work/build-sqlite/sqlite3.o"
install -m 644 "$work"/sqlite3-*/sqlite3.h "$stage/include/sqlite3.h"

# The single-header form, as upstream ships it (Debian's binary package carries the split one).
install -D -m 644 "$work"/cpp-httplib-*/httplib.h "$stage/include/httplib.h"

quiet cmake -S /usr/src/googletest -B "$work/build-gtest" "${cross[@]}" -Dgtest_disable_pthreads=OFF
quiet cmake --build "$work/build-gtest" -j"$jobs"
quiet cmake --install "$work/build-gtest"

# The JSON library is header-only and the same for both systems: the build machine's copy.
mkdir -p "$stage/include"
ln -s /usr/include/nlohmann "$stage/include/nlohmann"
mkdir -p "$stage/share/cmake"
ln -s /usr/share/cmake/nlohmann_json "$stage/share/cmake/nlohmann_json"

touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
printf '%s\n' "$prefix"
