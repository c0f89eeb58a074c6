#!/usr/bin/env bash
# Starts and stops the loopback HTTPS server of the Windows dependency checks: a test CA made now,
# a certificate for localhost signed by it, and openssl's s_server answering with one file.
#   https_server.sh start|stop FOLDER
# start leaves ca.pem and port (the port the server listens on) in FOLDER.
set -euo pipefail
action=$1 dir=$2

if [ "$action" = stop ]; then
  [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
  exit 0
fi

rm -rf "$dir"
mkdir -p "$dir/www"
cd "$dir"
# RSA keys: an RSA signature has one length. Wine's certificate chain check refuses an ECDSA
# signature with a half shorter than the curve's (about one in 128), which openssl's tools do not
# avoid (tests/fixtures/https_server.cpp signs again until both halves are whole).
openssl req -x509 -newkey rsa:2048 -nodes -days 1 \
  -subj "/CN=Dependency check CA" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=localhost \
  -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 \
  -extfile server.ext -out server.pem 2>/dev/null
# -HTTP: the file is the whole response, so it can say its length.
body="hello from the loopback server"
printf 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s\n' \
  $((${#body} + 1)) "$body" >www/hello.txt

# Port 0: the system picks a free port, which s_server reports on its ACCEPT line.
(cd www && exec setsid openssl s_server -HTTP -accept 127.0.0.1:0 -cert ../server.pem \
  -key ../server.key </dev/null >../server.log 2>&1) &
echo $! >pid
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' server.log)
  if [ -n "$port" ]; then
    echo "$port" >port
    exit 0
  fi
  sleep 0.1
done
echo "the HTTPS server did not start:" >&2
cat server.log >&2
exit 1
