#!/usr/bin/env bash
# Makes a throw-away certificate authority and a server certificate for the
# local dev service (127.0.0.1 and localhost), EC P-256, valid for 30 days,
# in the folder given (created private). Files: ca.pem (trusted by the client
# through ZELSYNC_TLS_CA_FILE), ca.key, server.pem, server.key. Existing files
# are kept while the server certificate is valid for at least another day.
# Never commit them: run.sh keeps them in its git-ignored run folder.
#
#   scripts/dev-tls.sh DIR
set -euo pipefail
dir="${1:?usage: $0 DIR}"
mkdir -p "$dir"
chmod 700 "$dir"
cd "$dir"
if [[ -s ca.pem && -s server.pem && -s server.key ]] \
   && openssl x509 -checkend 86400 -noout -in server.pem >/dev/null 2>&1; then
  exit 0
fi
umask 077
openssl ecparam -name prime256v1 -genkey -noout -out ca.key
openssl req -x509 -new -key ca.key -sha256 -days 30 -subj "/O=ZelSync dev/CN=ZelSync dev CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem
openssl ecparam -name prime256v1 -genkey -noout -out server.key
openssl req -new -key server.key -subj "/O=ZelSync dev/CN=127.0.0.1" -out server.csr
printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
  -days 30 -sha256 -extfile server.ext -out server.pem 2>/dev/null
rm -f server.csr server.ext
chmod 644 ca.pem server.pem
echo "dev-tls: certificate authority $dir/ca.pem, server certificate $dir/server.pem"
