#!/usr/bin/env bash
# Runs a command with the private 32-bit wine of scripts/wine32-root.sh laid over /usr, in a
# mount namespace of its own (so it needs root): the machine's /usr stays as it is.
#   bash scripts/with-wine32.sh ROOT COMMAND [ARGS...]
set -euo pipefail
if [ -z "${DABORI_WINE32_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private env DABORI_WINE32_NAMESPACE=1 bash "$0" "$@"
fi
root=$1
shift
mount -t overlay overlay -o "lowerdir=$root/usr:/usr" /usr
exec "$@"
