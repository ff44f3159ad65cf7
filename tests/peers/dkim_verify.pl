#!/usr/bin/perl
# Verifies every DKIM-Signature of a message file with Mail::DKIM in strict mode (no rsa-sha1, RFC
# 8301) and every DomainKey-Signature in the default mode (strict mode refuses rsa-sha1, the only
# DomainKeys algorithm), the message read byte for byte as given. Key lookups are answered from the
# arguments, never from DNS.
# usage: dkim_verify.pl MESSAGE 'SEL._domainkey.DOMAIN=TXT' ...
# prints one line per signature: "DKIM ALGORITHM: RESULT (DETAIL)" or "DomainKey: RESULT (DETAIL)"
use strict; use warnings;
use Mail::DKIM::Verifier; use Net::DNS;
my ($file, @records) = @ARGV;
my %txt = map { my ($n, $t) = split /=/, $_, 2; (lc $n => $t) } @records;
{ no warnings 'redefine';
  *Mail::DKIM::DNS::query = sub {
    my ($name, $type) = @_;
    my $t = $txt{lc $name};
    if (!defined $t || $type ne 'TXT') { $@ = 'NXDOMAIN'; return; }
    return Net::DNS::RR->new(name => $name, type => 'TXT', txtdata => [unpack('(a255)*', $t)]);
  }; }
open my $fh, '<', $file or die "$file: $!"; binmode $fh; my $m = do { local $/; <$fh> };
for my $strict (1, 0) {
  my $v = Mail::DKIM::Verifier->new(Strict => $strict); $v->PRINT($m); $v->CLOSE;
  for ($v->signatures) {
    if ($_->isa('Mail::DKIM::DkSignature')) { printf "DomainKey: %s (%s)\n", $_->result, $_->result_detail // '' unless $strict; }
    elsif ($strict) { printf "DKIM %s: %s (%s)\n", $_->algorithm, $_->result, $_->result_detail // ''; }
  }
}
