#!/usr/bin/env bash
# Fetches one Debian package of the given suite through a private apt state, without
# touching the machine's apt configuration, and prints the downloaded .deb's path.
#   bash scripts/debian_package.sh SUITE PACKAGE STATE_DIR
# STATE_DIR keeps the private package lists and the downloads; a second call for a
# version already there downloads nothing.
set -euo pipefail

suite=$1 package=$2
state=$(realpath -m "$3")

. "$(dirname "$0")/debian_mirror.sh"

mirror=$(debian_mirror)
if [ -z "$mirror" ]; then echo "no Debian mirror found in the apt sources" >&2; exit 1; fi

mkdir -p "$state/sources.list.d" "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' "$mirror" "$suite" \
  > "$state/sources.list"
apt_private=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList="$state/sources.list" -o Dir::Etc::SourceParts="$state/sources.list.d"
             -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache"
             -o Dir::State::Status=/var/lib/dpkg/status)

apt-get "${apt_private[@]}" -qq update
version=$(apt-cache "${apt_private[@]}" show "$package" 2>/dev/null |
          awk '/^Version:/ {print $2}' | sort -V | tail -n 1)
if [ -z "$version" ]; then echo "$package not found in $suite" >&2; exit 1; fi

found=$(find "$state/debs" -maxdepth 1 -name "${package}_${version//:/%3a}_*.deb" | head -n 1)
if [ -z "$found" ]; then
  (cd "$state/debs" && apt-get "${apt_private[@]}" -qq download "$package=$version")
  found=$(find "$state/debs" -maxdepth 1 -name "${package}_${version//:/%3a}_*.deb" | head -n 1)
fi
[ -n "$found" ] || { echo "download of $package $version failed" >&2; exit 1; }
printf '%s\n' "$found"
