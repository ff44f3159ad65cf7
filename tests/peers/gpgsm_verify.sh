#!/bin/sh
# gpgsm_verify.sh CA.crt SIGNATURE.p7s CONTENT: verifies a detached S/MIME signature with gpgsm in a
# throw-away home that trusts only CA.crt and never asks dirmngr or the network. Prints gpgsm's
# status lines; exits with its status. The home's own agent is stopped afterwards.
set -u
home=$(mktemp -d)
trap 'gpg-connect-agent --homedir "$home" --no-autostart killagent /bye >/dev/null 2>&1; rm -rf "$home"' EXIT
chmod 700 "$home"
printf 'disable-dirmngr\ndisable-crl-checks\n' > "$home/gpgsm.conf"
gpgsm --homedir "$home" --batch --import "$1" >/dev/null 2>&1
echo "$(openssl x509 -in "$1" -noout -fingerprint -sha1 | cut -d= -f2) S" > "$home/trustlist.txt"
gpgsm --homedir "$home" --batch --status-fd 1 --verify "$2" "$3" 2>/dev/null
