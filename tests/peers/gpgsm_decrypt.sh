#!/bin/sh
# gpgsm_decrypt.sh CA.crt RECIPIENT.crt RECIPIENT.key ENVELOPE.der: decrypts a DER CMS envelope with
# gpgsm in a throw-away home holding the recipient's key (imported as the 3DES PFX gpgsm reads) and
# trusting only CA.crt, never asking dirmngr or the network. Writes the plain text to stdout; exits
# with gpgsm's status. The home's own agent is stopped afterwards.
set -u
home=$(mktemp -d)
trap 'gpg-connect-agent --homedir "$home" --no-autostart killagent /bye >/dev/null 2>&1; rm -rf "$home"' EXIT
chmod 700 "$home"
printf 'disable-dirmngr\ndisable-crl-checks\n' > "$home/gpgsm.conf"
printf 'allow-loopback-pinentry\n' > "$home/gpg-agent.conf"
openssl pkcs12 -export -inkey "$3" -in "$2" -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 \
  -passout pass:pw -out "$home/recipient.p12" || exit 3
gpgsm --homedir "$home" --batch --import "$1" >/dev/null 2>&1
echo pw | gpgsm --homedir "$home" --batch --pinentry-mode loopback --passphrase-fd 0 --import "$home/recipient.p12" \
  >/dev/null 2>&1
echo "$(openssl x509 -in "$1" -noout -fingerprint -sha1 | cut -d= -f2) S" > "$home/trustlist.txt"
echo pw | gpgsm --homedir "$home" --batch --pinentry-mode loopback --passphrase-fd 0 --decrypt "$4" 2>/dev/null
