#!/usr/bin/env bash
# Builds BUILD_DIR/installer/dabori_setup.exe from a Windows tree laid out as installed (made
# by scripts/build-windows.sh, its tools in _internal/bin) with Inno Setup's ISCC, taken from
# npm's innosetup package, under the private 32-bit wine of scripts/wine32-root.sh (a mount
# namespace, so it needs root). More ISCC options may follow, for example /DInstallRoot=….
#   bash scripts/build-installer.sh BUILD_DIR [ISCC OPTIONS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "$1")
shift
# DABORI_SETUP_VERSION names another version (a test's next release); else the project's.
version=${DABORI_SETUP_VERSION:-$(sed -n 's/^project(dabori VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")}
inno_version=6.4.1
cache=${DABORI_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dabori-win}
inno=$cache/innosetup-$inno_version

mkdir -p "$cache"
exec 9>"$cache/.inno.lock"
flock 9
if [ ! -f "$inno/.complete" ]; then
  rm -rf "$inno"
  mkdir -p "$inno"
  (cd "$inno" && npm pack "innosetup@$inno_version" --silent >/dev/null && tar xzf "innosetup-$inno_version.tgz" && rm "innosetup-$inno_version.tgz")
  touch "$inno/.complete"
fi
exec 9>&-

wine32=$(bash "$here/wine32-root.sh")
windows_path() { local p=$1; printf 'Z:%s' "${p//\//\\}"; }
rm -f "$build/installer/dabori_setup.exe"
bash "$here/with-wine32.sh" "$wine32" bash "$here/wine-run.sh" "$build/wine-iscc" "$inno/package/bin/ISCC.exe" /Q \
  "/DAppVersion=$version" "/DSourceDir=$(windows_path "$build")" "$@" "$(windows_path "$here/../installer/dabori.iss")"
[ -f "$build/installer/dabori_setup.exe" ] || { echo "ISCC made no setup program" >&2; exit 1; }
printf '%s\n' "$build/installer/dabori_setup.exe"
