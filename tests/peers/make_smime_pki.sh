#!/bin/sh
# Writes a throw-away S/MIME PKI into the folder given: a test CA, a signer and two recipients (all
# with the emailProtection usage), the signer as PFX files (with a password, with an empty one, in
# the legacy format, with certificates only), the first recipient as DER and PKCS #7 files, both
# recipients as one PKCS #7 bundle and one PEM file, an EC recipient, an Ed25519 certificate no
# envelope can be made for, certificates whose usages forbid signing or encrypting, and an expired
# recipient.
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
# The layout of the oldest exporters: the key itself sealed with 40-bit RC2.
openssl pkcs12 -export $B -passout pass:s3cret -legacy -keypbe PBE-SHA1-RC2-40 -out signer-legacy-rc2.pfx
openssl pkcs12 -export -nokeys -in signer.crt -certfile ca.crt -passout pass: -out certs-only.pfx
# An EC recipient (key agreement), and one whose key takes part in neither key transport nor key
# agreement (Ed25519): no envelope can be made for it.
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec.key -out ec.csr -subj "/CN=ec" 2>/dev/null
openssl x509 -req -in ec.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out ec.crt 2>/dev/null
openssl req -newkey ed25519 -nodes -keyout ed25519.key -out ed25519.csr -subj "/CN=ed25519" 2>/dev/null
openssl x509 -req -in ed25519.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out ed25519.crt 2>/dev/null
# Certificates whose usages forbid what they are asked to do: an encipherment-only signer, a signer
# for TLS clients only, a recipient that may only sign, and an EC recipient without keyAgreement.
usage() {  # name keyUsage extendedKeyUsage [key options]
  n=$1 ku=$2 eku=$3; shift 3
  openssl req -newkey "$@" -nodes -keyout "$n.key" -out "$n.csr" -subj "/CN=$n/emailAddress=$n@example.test" 2>/dev/null
  { printf "basicConstraints=CA:FALSE\nkeyUsage=%s\n" "$ku"; [ -n "$eku" ] && printf "extendedKeyUsage=%s\n" "$eku"; } > "$n.ext"
  openssl x509 -req -in "$n.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -out "$n.crt" -extfile "$n.ext" 2>/dev/null
  openssl pkcs12 -export -inkey "$n.key" -in "$n.crt" -passout pass: -out "$n.pfx"
}
usage encipher-only keyEncipherment emailProtection rsa:2048
usage tls-client digitalSignature clientAuth rsa:2048
usage sign-only digitalSignature emailProtection rsa:2048
usage ec-sign-only digitalSignature "" ec -pkeyopt ec_paramgen_curve:P-256
# A recipient certificate that has expired (its validity ended a day before it began).
openssl x509 -req -in recip.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days -1 -out expired.crt \
  -extfile recip.ext 2>/dev/null
openssl x509 -in recip.crt -outform DER -out recip.der
openssl crl2pkcs7 -nocrl -certfile recip.crt -outform DER -out recip.p7b
# Both recipients in one PKCS #7 bundle, DER, and in one PEM file.
openssl crl2pkcs7 -nocrl -certfile recip.crt -certfile recip2.crt -outform DER -out both.p7b
cat recip.crt recip2.crt > both.pem
echo made
