#!/bin/bash
# submission_peer.sh DIR CERT KEY STARTTLS_PORT IMPLICIT_PORT PLAIN_PORT: Postfix's smtpd with
# Dovecot SASL on 127.0.0.1, everything in DIR (Debian's /etc/postfix is only read). The user is
# ann with the password s3cret; every message lands in DIR/mail/box/new.
#   STARTTLS_PORT  STARTTLS offered, AUTH PLAIN LOGIN CRAM-MD5 before TLS
#   IMPLICIT_PORT  TLS from the first byte, the same mechanisms
#   PLAIN_PORT     no TLS at all, AUTH PLAIN LOGIN only
# Prints "READY" once all three listen; SIGTERM stops both daemons and ends it.
set -u
D=$1 CERT=$2 KEY=$3 P_STARTTLS=$4 P_IMPLICIT=$5 P_PLAIN=$6
mkdir -p "$D/etc" "$D/dovecot" "$D/queue"
install -d -o 65534 -g 65534 -m 700 "$D/mail"
cp "$CERT" "$D/server.crt"; cp "$KEY" "$D/server.key"; chmod 600 "$D/server.key"
. "$(dirname "$0")/postfix_main_cf.sh"
{ postfix_main_cf "$D"; cat <<CF
virtual_mailbox_domains = test
virtual_mailbox_base = $D/mail
virtual_mailbox_maps = static:box/
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
smtpd_tls_chain_files = $D/server.key, $D/server.crt
smtpd_tls_security_level = none
smtpd_tls_loglevel = 1
smtpd_sasl_type = dovecot
smtpd_sasl_path = private/auth
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination
CF
} > "$D/etc/main.cf"
{
  grep -v '^smtp *inet' /etc/postfix/master.cf
  echo "127.0.0.1:$P_STARTTLS inet n - n - - smtpd -o smtpd_tls_security_level=may -o smtpd_sasl_auth_enable=yes"
  echo "127.0.0.1:$P_IMPLICIT inet n - n - - smtpd -o smtpd_tls_wrappermode=yes -o smtpd_sasl_auth_enable=yes"
  echo "127.0.0.1:$P_PLAIN inet n - n - - smtpd -o smtpd_sasl_auth_enable=yes -o smtpd_sasl_mechanism_filter=plain,login"
} > "$D/etc/master.cf"
cat > "$D/dovecot/dovecot.conf" <<CF
protocols =
base_dir = $D/dovecot/run
state_dir = $D/dovecot/state
log_path = $D/dovecot/dovecot.log
auth_mechanisms = plain login cram-md5
ssl = no
disable_plaintext_auth = no
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $D/dovecot/users
}
userdb {
  driver = static
  args = uid=65534 gid=65534 home=/nonexistent
}
service auth {
  unix_listener $D/queue/private/auth {
    mode = 0660
    user = postfix
    group = postfix
  }
}
CF
echo 'ann:{PLAIN}s3cret' > "$D/dovecot/users"

stop() {
  postfix -c "$D/etc" stop >/dev/null 2>&1
  doveadm -c "$D/dovecot/dovecot.conf" stop >/dev/null 2>&1
  wait
  exit 0
}
trap stop TERM INT

# Postfix first: it makes queue/private, where Dovecot puts its socket.
postfix -c "$D/etc" start-fg > "$D/postfix.out" 2>&1 &
for _ in $(seq 500); do [ -d "$D/queue/private" ] && break; sleep 0.01; done
dovecot -F -c "$D/dovecot/dovecot.conf" > "$D/dovecot.out" 2>&1 &
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 1000); do
  if listening "$P_STARTTLS" && listening "$P_IMPLICIT" && listening "$P_PLAIN" && [ -S "$D/queue/private/auth" ]; then
    echo READY
    while :; do sleep 1 & wait $!; done
  fi
  sleep 0.01
done
echo "FAILED: $(cat "$D/postfix.out" "$D/dovecot.out" "$D/maillog" 2>/dev/null | tail -5)"
stop
