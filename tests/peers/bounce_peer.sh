#!/bin/bash
# bounce_peer.sh DIR SMTPD_PORT SINK_PORT: Postfix's smtpd on 127.0.0.1:SMTPD_PORT that accepts
# every recipient and bounces what it cannot deliver, everything in DIR (Debian's /etc/postfix is
# only read). Domains:
#   lists.test  bounces@lists.test (and bounces+ANYTHING@, by the "+" delimiter) lands in DIR/mail/box
#   shop.test   ann@shop.test lands in DIR/mail/ann; any other user bounces ("unknown user")
#   sink.test   relayed to smtp-sink on 127.0.0.1:SINK_PORT, which answers 550 5.1.1 after DATA
# Prints "READY" once both listen; SIGTERM stops Postfix and smtp-sink and ends it.
set -u
D=$1 P_SMTPD=$2 P_SINK=$3
mkdir -p "$D/etc" "$D/queue"
install -d -o 65534 -g 65534 -m 700 "$D/mail"
. "$(dirname "$0")/postfix_main_cf.sh"
{ postfix_main_cf "$D"; cat <<CF
recipient_delimiter = +
smtpd_reject_unlisted_recipient = no
virtual_mailbox_domains = lists.test, shop.test
virtual_mailbox_base = $D/mail
virtual_mailbox_maps = texthash:$D/etc/mailboxes
virtual_uid_maps = static:65534
virtual_gid_maps = static:65534
transport_maps = texthash:$D/etc/transport
relay_domains = sink.test
smtp_dns_support_level = disabled
smtpd_relay_restrictions = permit_mynetworks, reject_unauth_destination
CF
} > "$D/etc/main.cf"
printf 'bounces@lists.test box/\nann@shop.test ann/\n' > "$D/etc/mailboxes"
printf 'sink.test smtp:[127.0.0.1]:%s\n' "$P_SINK" > "$D/etc/transport"
{
  grep -v '^smtp *inet' /etc/postfix/master.cf
  echo "127.0.0.1:$P_SMTPD inet n - n - - smtpd"
} > "$D/etc/master.cf"
stop() {
  postfix -c "$D/etc" stop >/dev/null 2>&1
  kill "$SINK" 2>/dev/null
  wait
  exit 0
}
trap stop TERM INT
smtp-sink -u nobody -h sink.test -f . -B '550 5.1.1 <gone@sink.test>: mailbox unavailable' 127.0.0.1:$P_SINK 16 > "$D/sink.out" 2>&1 &
SINK=$!
postfix -c "$D/etc" start-fg > "$D/postfix.out" 2>&1 &
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 1000); do
  if listening "$P_SMTPD" && listening "$P_SINK"; then
    echo READY
    while :; do sleep 1 & wait $!; done
  fi
  sleep 0.01
done
echo "FAILED: $(cat "$D/postfix.out" "$D/maillog" 2>/dev/null | tail -5)"
stop
