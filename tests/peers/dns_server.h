// Real and scripted DNS servers for the tests, each on a loopback address of the private network
// (private_network.h) at port 53, with /etc/resolv.conf naming it while the object lives:
//   DnsServer         — dnsmasq, serving the records of its configuration lines;
//   ScriptedDnsServer — tests/peers/dns_peer.py (python3-dnslib), for the answers no real server
//                       gives on purpose: malformed and truncated packets, bad names, silence.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/peers/private_network.h"
#include "tests/test_support.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillpost::test {

// The zone the direct-delivery tests share, served by DnsServer:
//   example.test       MX 20 mx20, MX 10 mxa, MX 10 mxb, in that answer order (mx20.example.test is
//                      127.0.0.20, mxa 127.0.0.21, mxb 127.0.0.22)
//   nomx.example.test  no MX, address 127.0.0.22;   noaddr.example.test  only a TXT record
//   nullmx.example.test  the null MX "0 ."           anything else in example.test: no such name
//   names outside example.test and .invalid are refused
std::vector<std::string> TestZone();
inline constexpr const char* kTestDnsAddress = "127.0.0.53";
inline constexpr const char* kScriptedDnsAddress = "127.0.0.54";

class DnsServer {
public:
    // configLines are dnsmasq options such as "mx-host=example.test,mx.example.test,10".
    explicit DnsServer(const std::string& address = kTestDnsAddress,
                       const std::vector<std::string>& configLines = TestZone());

private:
    TempDir dir_;
    std::unique_ptr<PeerProcess> process_;
    std::unique_ptr<ResolverOverride> resolver_;
};

class ScriptedDnsServer {
public:
    explicit ScriptedDnsServer(const std::string& address = kScriptedDnsAddress,
                               const std::string& resolverOptions = ResolverOverride::kQuickResolver);
    // Whether a TCP query for hold.test arrived (and is being held) within the limit.
    bool HoldsAQuery(std::chrono::milliseconds limit);

private:
    std::unique_ptr<PeerProcess> process_;
    std::unique_ptr<ResolverOverride> resolver_;
};

}  // namespace quillpost::test
