// Starting dnsmasq and the scripted DNS peer inside the private network.
#include "tests/peers/dns_server.h"

#include <chrono>
#include <stdexcept>

namespace quillpost::test {
namespace {

constexpr std::chrono::seconds kStartLimit{15};

}  // namespace

// dnsmasq answers mx-host lines in the reverse of their order here.
std::vector<std::string> TestZone() {
    // A local= domain is answered from these lines alone, so a name under it that isn't listed
    // does not exist.
    return {"local=/example.test/",
            "local=/invalid/",
            "mx-host=example.test,mxb.example.test,10",
            "mx-host=example.test,mxa.example.test,10",
            "mx-host=example.test,mx20.example.test,20",
            "host-record=mx20.example.test,127.0.0.20",
            "host-record=mxa.example.test,127.0.0.21",
            "host-record=mxb.example.test,127.0.0.22",
            "host-record=nomx.example.test,127.0.0.22",
            "txt-record=noaddr.example.test,\"no address\"",
            "mx-host=nullmx.example.test,.,0"};
}

// The zone is fixed at construction: the lines go into a configuration file that dnsmasq reads as
// it starts.
DnsServer::DnsServer(const std::string& address, const std::vector<std::string>& configLines) {
    EnterPrivateNetwork();
    // Only the lines given: no upstream, no /etc/hosts, no negative cache.
    std::string config = "listen-address=" + address + "\nport=53\nbind-interfaces\nno-resolv\nno-poll\nno-hosts\n"
                         "no-negcache\n";
    for (const auto& line : configLines) config += line + "\n";
    const auto file = dir_.path() / "dnsmasq.conf";
    WriteFile(file, config);
    // -k keeps dnsmasq in the foreground, so the spawned process is the one that listens, which
    // the wait below relies on. The empty --pid-file= stops it from writing a pid file.
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{"/usr/sbin/dnsmasq", "-k", "-C", file.string(), "--pid-file="});
    if (!process_->WaitUntilListening(53, kStartLimit))
        throw std::runtime_error("dnsmasq did not start on " + address);
    // Comes last, so the resolver is redirected only once the server listens. As the last member
    // it is also destroyed first, before the server stops.
    resolver_ = std::make_unique<ResolverOverride>(address);
}

ScriptedDnsServer::ScriptedDnsServer(const std::string& address, const std::string& resolverOptions) {
    EnterPrivateNetwork();
    process_ = std::make_unique<PeerProcess>(
        std::vector<std::string>{kSystemPython, SourcePath("tests/peers/dns_peer.py").string(), address});
    // The peer reports its own readiness, so no port is probed here.
    if (process_->ReadLine(kStartLimit).rfind("READY", 0) != 0)
        throw std::runtime_error("dns_peer.py did not report READY");
    resolver_ = std::make_unique<ResolverOverride>(address, resolverOptions);
}

// Takes one line from the peer's output, so each call uses up one report. Silence until the limit
// and a peer that has ended both give false.
bool ScriptedDnsServer::HoldsAQuery(std::chrono::milliseconds limit) {
    try {
        return process_->ReadLine(limit) == "HOLDING";
    } catch (const std::runtime_error&) {
        return false;
    }
}

}  // namespace quillpost::test
