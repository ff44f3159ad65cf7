#!/usr/bin/env bash
# scripts/install-deps on machines it must not disturb, with dpkg-query, apt-get and
# debconf-set-selections replaced by stand-ins that read a made-up package database and record
# what apt would be asked (a real machine with another mail server can't be made here without
# removing Postfix). Usage: install_deps_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
# The database: one "status|package|provides" line per package.
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
if [ "$#" -eq 2 ]; then  # the listing: -W -f=FORMAT
  while IFS='|' read -r status name provides; do echo "$status|$name|$provides"; done <"$FAKE_DB"
  exit 0
fi
package=$3
while IFS='|' read -r status name provides; do
  [ "$name" = "$package" ] && [ "$status" = "ii " ] && { echo 'install ok installed'; exit 0; }
done <"$FAKE_DB"
exit 1
FAKE
printf '#!/bin/sh\necho "$*" >>"$FAKE_APT_LOG"\n' >"$work/bin/apt-get"
printf '#!/bin/sh\ncat >/dev/null\n' >"$work/bin/debconf-set-selections"
printf '#!/bin/sh\n"$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*

run() {  # database lines, install-deps arguments...
  local db=$1; shift
  printf '%s\n' "$db" >"$work/db"
  : >"$work/apt.log"
  PATH="$work/bin:$PATH" FAKE_DB="$work/db" FAKE_APT_LOG="$work/apt.log" \
    "$source_dir/scripts/install-deps" "$@" >"$work/out" 2>"$work/err" ||
    fail "install-deps $*: $(cat "$work/err")"
}
installs() { grep ' install ' "$work/apt.log" || true; }

# A machine with OpenSMTPD: it is named, postfix and dovecot-core are not asked for, nothing is removed.
run 'ii |opensmtpd|mail-transport-agent, default-mta
ii |bash|' --other-mta
[ "$(cat "$work/out")" = opensmtpd ] || fail "--other-mta printed '$(cat "$work/out")', not opensmtpd"
run 'ii |opensmtpd|mail-transport-agent, default-mta'
request=$(installs)
[ -n "$request" ] || fail "nothing installed beside opensmtpd"
grep -qw -e postfix -e dovecot-core <<<"$request" && fail "asked for a mail server beside opensmtpd: $request"
grep -q -- '--no-remove' <<<"$request" || fail "apt-get may remove packages: $request"
grep -q opensmtpd "$work/err" || fail "the skipped mail servers are not reported: $(cat "$work/err")"

# Postfix itself, a removed (config-files) Exim and an unrelated package: no other mail server.
run 'ii |postfix|mail-transport-agent
rc |exim4-daemon-light|mail-transport-agent
ii |bash|' --other-mta
[ -z "$(cat "$work/out")" ] || fail "--other-mta named '$(cat "$work/out")' on a machine with only Postfix"
run 'ii |bash|'
request=$(installs)
grep -qw postfix <<<"$request" && grep -qw dovecot-core <<<"$request" ||
  fail "postfix and dovecot-core not installed on a machine without a mail server: $request"
grep -q -- '--no-remove' <<<"$request" || fail "apt-get may remove packages: $request"

# The demo's set: the build and the aiosmtpd peer, none of the other peers or tools.
run 'ii |bash|' --demo
request=$(installs)
for p in cmake libssl-dev python3-aiosmtpd; do grep -qw "$p" <<<"$request" || fail "--demo lacks $p: $request"; done
for p in clang squid tinyproxy gpgsm postfix; do grep -qw "$p" <<<"$request" && fail "--demo installs $p: $request"; done
grep -q 'install-deps --demo' "$source_dir/scripts/run-demo" || fail "scripts/run-demo does not use the demo's set"
echo "install-deps leaves other mail servers alone and installs the demo's set"
