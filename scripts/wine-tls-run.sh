#!/usr/bin/env bash
# Runs a Windows test program under wine (scripts/wine-run.sh) behind HTTPS on localhost:
# the program serves plain HTTP on 127.0.0.1:$DABORI_TEST_PLAIN_PORT, and a relay
# (scripts/tls_relay.py) serves it over TLS on $DABORI_TEST_HTTPS_PORT with a certificate
# of a test CA that the system's certificate store trusts, and on $DABORI_TEST_STRANGER_PORT
# with one of a CA that nobody trusts. The test CA joins the system's bundle, which wine's
# store reads, only in a mount namespace of this run's own (so it needs root).
#   bash scripts/wine-tls-run.sh STATE_DIR PROGRAM.exe [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
state=$1
if [ -z "${DABORI_TLS_NAMESPACE:-}" ]; then
  exec unshare --mount --propagation private env DABORI_TLS_NAMESPACE=1 bash "$0" "$@"
fi

# One pair of authorities per state folder, made by the first run of the day; the runs that
# start meanwhile wait for it.
certs=$state/tls
mkdir -p "$state"
exec 9>"$state/tls.lock"
flock 9
if [ ! -f "$certs/ready" ] || [ -n "$(find "$certs/ready" -mmin +1440)" ]; then
  rm -rf "$certs"
  mkdir -p "$certs"
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" > "$certs/leaf.ext"
  for who in trusted stranger; do
    openssl req -x509 "${ec[@]}" -keyout "$certs/$who-ca.key" -out "$certs/$who-ca.pem" -days 30 \
      -subj "/CN=Dabori Test CA ($who)" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req "${ec[@]}" -keyout "$certs/$who.key" -out "$certs/$who.csr" -subj /CN=localhost 2>/dev/null
    openssl x509 -req -in "$certs/$who.csr" -CA "$certs/$who-ca.pem" -CAkey "$certs/$who-ca.key" \
      -CAcreateserial -out "$certs/$who.pem" -days 30 -extfile "$certs/leaf.ext" 2>/dev/null
  done
  cat /etc/ssl/certs/ca-certificates.crt "$certs/trusted-ca.pem" > "$certs/bundle.pem"
  touch "$certs/ready"
fi
exec 9>&-
mount --bind "$certs/bundle.pem" /etc/ssl/certs/ca-certificates.crt

coproc relay { exec python3 "$here/tls_relay.py" "$certs/trusted.pem" "$certs/trusted.key" \
  "$certs/stranger.pem" "$certs/stranger.key"; }
relay_pid=$relay_PID
trap 'kill "$relay_pid" 2>/dev/null || true' EXIT
read -r plain https stranger <&"${relay[0]}"
export DABORI_TEST_PLAIN_PORT=$plain DABORI_TEST_HTTPS_PORT=$https DABORI_TEST_STRANGER_PORT=$stranger
bash "$here/wine-run.sh" "$@"
