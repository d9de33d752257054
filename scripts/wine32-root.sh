#!/usr/bin/env bash
# Unpacks Debian's 32-bit wine (wine32:i386, of the same version as the machine's wine64, with
# the i386 libraries it needs) into a private root, fetched through a private apt state: the
# machine's dpkg architectures, apt sources and wine stay as they are. Prints the root, whose
# usr/ a mount namespace lays over /usr (scripts/with-wine32.sh). Later runs reuse it.
#   bash scripts/wine32-root.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/debian_mirror.sh"

version=$(dpkg-query -W -f='${Version}' wine64)
cache=${DABORI_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dabori-win}
place=$cache/wine32-$version
root=$place/root
mkdir -p "$place"
exec 9>"$place/.lock"
flock 9
if [ -f "$place/.complete" ]; then
  printf '%s\n' "$root"
  exit 0
fi

mirror=$(debian_mirror)
if [ -z "$mirror" ]; then echo "no Debian mirror found in the apt sources" >&2; exit 1; fi
apt_state=$place/apt
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/state"
printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s bookworm main\n' "$mirror" \
  >"$apt_state/sources.list"
# Nothing installed and i386 the only architecture: apt resolves the whole i386 set, and only
# downloads it.
: >"$apt_state/status"
apt_opts=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList="$apt_state/sources.list"
          -o Dir::Etc::SourceParts=/nonexistent -o Dir::State="$apt_state/state"
          -o Dir::State::Lists="$apt_state/lists" -o Dir::State::Status="$apt_state/status"
          -o Dir::Cache="$apt_state/cache" -o APT::Architecture=i386 -o APT::Architectures::=i386 -qq)
echo "fetching 32-bit wine $version into $place" >&2
apt-get "${apt_opts[@]}" update
apt-get "${apt_opts[@]}" install --download-only --no-install-recommends -y "wine32=$version" "libwine=$version" >&2

rm -rf "$root"
mkdir -p "$root/usr"
for deb in "$apt_state"/cache/archives/*.deb; do dpkg-deb -x "$deb" "$root"; done
# /lib is /usr/lib on this machine: what the packages put there joins usr/.
for top in lib lib32 lib64 bin sbin; do
  if [ -d "$root/$top" ] && [ ! -L "$root/$top" ]; then
    cp -a "$root/$top/." "$root/usr/$top/"
    rm -rf "${root:?}/$top"
  fi
done
# What libwine's own set-up does on install: wine's DLLs load MinGW's zlib, marked as a
# builtin DLL of wine's.
for arch_dir in "$root"/usr/lib/i386-linux-gnu/wine/*-windows; do
  case "$arch_dir" in *i386-windows) mingw=i686 ;; *) mingw=x86_64 ;; esac
  in=$root/usr/$mingw-w64-mingw32/lib/zlib1.dll
  { head -c 64 "$in"; printf 'Wine builtin DLL'; head -c 16 /dev/zero; tail -c +97 "$in"; } >"$arch_dir/zlib1.dll"
done
rm -rf "$root"/usr/share/doc "$root"/usr/share/man "$root"/usr/share/locale "$apt_state"/cache/archives/*.deb
touch "$place/.complete"
printf '%s\n' "$root"
