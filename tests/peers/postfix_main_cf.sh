# Sourced by the Postfix peers: postfix_main_cf DIR prints the main.cf lines every one of them
# shares, a Postfix that lives in DIR alone (Debian's /etc/postfix is only read) and logs to
# DIR/maillog. maillog_file_prefixes is needed: by default Postfix exits without a word.
postfix_main_cf() {
  cat <<CF
compatibility_level = 3.6
config_directory = $1/etc
queue_directory = $1/queue
data_directory = $1/data
mail_owner = postfix
setgid_group = postdrop
shlib_directory = /usr/lib/postfix
daemon_directory = /usr/lib/postfix/sbin
command_directory = /usr/sbin
meta_directory = /etc/postfix
myhostname = mail.test
mydestination =
inet_interfaces = all
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
maillog_file = $1/maillog
maillog_file_prefixes = $1
alias_maps =
alias_database =
CF
}
