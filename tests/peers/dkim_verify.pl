#!/usr/bin/perl
# Verifies every DKIM-Signature and DomainKey-Signature of a message file with Mail::DKIM, the
# message read byte for byte as given. Key lookups are answered from the arguments, never from DNS.
# usage: dkim_verify.pl MESSAGE 'SEL._domainkey.DOMAIN=TXT' ...
# prints one line per signature: "DKIM: RESULT (DETAIL)" or "DomainKey: RESULT (DETAIL)"
use strict; use warnings;
use Mail::DKIM::Verifier; use Net::DNS;
my ($file, @records) = @ARGV;
my %txt = map { my ($n, $t) = split /=/, $_, 2; (lc $n => $t) } @records;
{ no warnings 'redefine';
  *Mail::DKIM::DNS::query = sub {
    my ($name, $type) = @_;
    my $t = $txt{lc $name};
    if (!defined $t || $type ne 'TXT') { $@ = 'NXDOMAIN'; return; }
    return Net::DNS::RR->new(name => $name, type => 'TXT', txtdata => $t);
  }; }
open my $fh, '<', $file or die "$file: $!"; binmode $fh; my $m = do { local $/; <$fh> };
my $v = Mail::DKIM::Verifier->new; $v->PRINT($m); $v->CLOSE;
printf "%s: %s (%s)\n", ($_->isa('Mail::DKIM::DkSignature') ? 'DomainKey' : 'DKIM'),
  $_->result, $_->result_detail // '' for $v->signatures;
