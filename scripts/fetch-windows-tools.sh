#!/usr/bin/env bash
# Release step: puts the pinned tools of installer/tools.lock into BUILD_DIR/_internal/bin
# (default build-win), each checked against its SHA-256 before use. Downloads are kept
# under DABORI_WIN_CACHE (default ~/.cache/dabori-win/tools) by hash.
#   bash scripts/fetch-windows-tools.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dest=${1:-build-win}/_internal/bin
cache=${DABORI_WIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dabori-win}/tools
mkdir -p "$dest" "$cache"

status=0
while read -r name version sha address members; do
  case "$name" in ''|'#'*) continue ;; esac
  if ! [[ "$sha" =~ ^[0-9a-f]{64}$ ]]; then
    echo "$name $version: no SHA-256 pinned in installer/tools.lock" >&2
    status=1
    continue
  fi
  file=$cache/$sha-${address##*/}
  if [ ! -f "$file" ]; then
    curl -fsSL --proto '=https' --proto-redir '=https' -o "$file.part" "$address"
    mv "$file.part" "$file"
  fi
  if [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$sha" ]; then
    echo "$name $version: the download's SHA-256 is not the pinned one" >&2
    rm -f "$file"
    status=1
    continue
  fi
  case "$file" in
    *.zip)
      # Members by their base name, wherever the zip keeps them.
      python3 - "$file" "$dest" "$members" <<'PY'
import sys, zipfile, os, shutil
archive, dest, wanted = sys.argv[1], sys.argv[2], sys.argv[3].split(",")
with zipfile.ZipFile(archive) as z:
    for want in wanted:
        hits = [i for i in z.infolist() if os.path.basename(i.filename) == want]
        if len(hits) != 1:
            sys.exit(f"{archive}: {len(hits)} members named {want}")
        with z.open(hits[0]) as src, open(os.path.join(dest, want), "wb") as out:
            shutil.copyfileobj(src, out)
PY
      ;;
    *) cp "$file" "$dest/$members" ;;
  esac
  echo "$name $version -> $dest ($members)"
done < installer/tools.lock
exit $status
