#!/bin/sh
# Writes a throw-away S/MIME PKI into the folder given: a test CA, a signer and two recipients (all
# with the emailProtection usage), the signer as PFX files (with a password, with an empty one, in
# the legacy format, with certificates only), the first recipient as DER and PKCS #7 files, and an
# EC certificate no envelope can be made for.
set -eu
cd "$1"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj "/CN=Quillpost Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
mk() {
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1/emailAddress=$2" 2>/dev/null
  printf "subjectAltName=email:%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,nonRepudiation,keyEncipherment\nextendedKeyUsage=emailProtection\n" "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out "$1.crt" -extfile "$1.ext" 2>/dev/null
}
mk signer signer@example.test
mk recip recip@example.test
mk recip2 recip2@example.test
B="-inkey signer.key -in signer.crt -certfile ca.crt -name signer"
openssl pkcs12 -export $B -passout pass:s3cret -out signer-pw.pfx
openssl pkcs12 -export $B -passout pass: -out signer-empty.pfx
openssl pkcs12 -export $B -passout pass:s3cret -legacy -out signer-legacy.pfx
openssl pkcs12 -export -nokeys -in signer.crt -certfile ca.crt -passout pass: -out certs-only.pfx
# A recipient whose key cannot take part in PKCS #7 key transport (EC, not RSA).
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr -subj "/CN=ec" 2>/dev/null
openssl x509 -req -in ec.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out ec.crt 2>/dev/null
openssl x509 -in recip.crt -outform DER -out recip.der
openssl crl2pkcs7 -nocrl -certfile recip.crt -outform DER -out recip.p7b
echo made
