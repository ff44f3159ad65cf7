// Writing each proxy's config into its own folder, starting it on a free loopback port and
// waiting until it listens there itself (else another port is tried).
#include "tests/peers/proxy_servers.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace quillpost::test {
namespace {

// Applies to each attempt in Start, not to all of them together.
constexpr std::chrono::seconds kStartLimit{20};

// Proxies drop their rights after start and must still write their logs here.
void OpenToEveryone(const std::filesystem::path& folder) {
    std::filesystem::permissions(folder, std::filesystem::perms::all);
}

// Returns the crypt-style hash that openssl prints for the given scheme flag. The line end is cut
// off because callers put the hash inside a single line of a password file.
std::string HashedPassword(const std::string& password, const char* scheme) {
    const CommandResult hashed = Shell(std::string("openssl passwd ") + scheme + " '" + password + "'");
    if (hashed.status != 0) throw std::runtime_error("openssl passwd failed: " + hashed.output);
    std::string text = hashed.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

// Calls argvForPort again for each attempt, so a config file that names the port is rewritten to
// match the new one. The template is defined here rather than in the header, so only constructors
// in this file can use it.
template <typename ArgvForPort>
void ProxyServer::Start(ArgvForPort argvForPort) {
    OpenToEveryone(dir_.path());
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The port is free only at the moment of the call; another program may take it before the
        // proxy binds it.
        port_ = FreeLoopbackPort();
        process_ = std::make_unique<PeerProcess>(argvForPort(port_));
        if (process_->WaitUntilListening(port_, kStartLimit)) return;
        // Destroying the process object stops and reaps the failed proxy before the next one
        // reuses the same folder.
        process_.reset();
    }
    throw std::runtime_error("the proxy did not start");
}

bool CanRunPrivateMounts() { return geteuid() == 0; }

// Everything microsocks needs goes on its command line, so no config file is written.
Microsocks::Microsocks(const ProxyCredentials& login) {
    Start([&](int port) {
        std::vector<std::string> argv{"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (!login.empty()) argv.insert(argv.end(), {"-u", login.user, "-P", login.password});
        return argv;
    });
}

Danted::Danted(const ProxyCredentials& login) {
    const auto& dir = dir_.path();
    const std::string method = login.empty() ? "none" : "username";
    if (!login.empty()) {
        // A user of its own in copies of passwd and shadow, seen by danted alone.
        WriteFile(dir / "passwd", ReadFile("/etc/passwd") + login.user + ":x:64000:65534::/nonexistent:/usr/sbin/nologin\n");
        // Both files start as full copies so that the system accounts, such as the root and nobody
        // named in the config below, can still be looked up. They don't depend on the port and are
        // written once, before Start.
        WriteFile(dir / "shadow", ReadFile("/etc/shadow") + login.user + ":" + HashedPassword(login.password, "-6") +
                                      ":19000:0:99999:7:::\n");
    }
    Start([&](int port) {
        WriteFile(dir / "danted.conf",
                  "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                      "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: " + method +
                      "\nuser.privileged: root\nuser.unprivileged: nobody\n"
                      "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: error\n}\n"
                      "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n  command: connect\n  socksmethod: " +
                      method + "\n  log: error connect\n}\nsocks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  log: error\n}\n");
        // With exec, danted replaces the shell and keeps its process id. The process that
        // PeerProcess watches for the listener and later signals is therefore danted itself.
        const std::string danted = "exec /usr/sbin/danted -f " + (dir / "danted.conf").string() + " -p " +
                                   (dir / "danted.pid").string() + " -N 1 2>" + (dir / "danted.log").string();
        // Without a login no files need replacing, so danted starts without a mount namespace.
        if (login.empty()) return std::vector<std::string>{"/bin/sh", "-c", danted};
        // unshare without a fork runs the shell in its own process, so the id stays the same from
        // unshare through sh to danted. Private propagation keeps the bind mounts from reaching
        // the machine's own /etc. If either mount fails, the && chain ends before danted starts,
        // and the attempt counts as failed.
        return std::vector<std::string>{"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                        "mount --bind " + (dir / "passwd").string() + " /etc/passwd && mount --bind " +
                                            (dir / "shadow").string() + " /etc/shadow && " + danted};
    });
}

Tinyproxy::Tinyproxy(const ProxyCredentials& login) {
    const auto& dir = dir_.path();
    Start([&](int port) {
        std::string config = "User nobody\nGroup nogroup\nPort " + std::to_string(port) +
                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\nLogFile \"" +
                             (dir / "tinyproxy.log").string() + "\"\nPidFile \"" + (dir / "tinyproxy.pid").string() +
                             "\"\nAllow 127.0.0.1\n";
        // Without a BasicAuth line tinyproxy asks for no credentials.
        if (!login.empty()) config += "BasicAuth " + login.user + " " + login.password + "\n";
        WriteFile(dir / "tinyproxy.conf", config);
        // The -d flag keeps tinyproxy in the foreground, so it stays the process that was started.
        return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", (dir / "tinyproxy.conf").string()};
    });
}

Squid::Squid(Auth auth, const ProxyCredentials& login) {
    const auto& dir = dir_.path();
    Shell("chown proxy:proxy '" + dir.string() + "'");
    // The login is used for kBasic alone; the other modes ignore it. The -apr1 scheme is one that
    // basic_ncsa_auth can check.
    if (auth == Auth::kBasic) WriteFile(dir / "users", login.user + ":" + HashedPassword(login.password, "-apr1") + "\n");
    Start([&](int port) {
        // The zero shutdown lifetime lets squid end promptly on SIGTERM instead of waiting for
        // open tunnels, which could outlast the few seconds before PeerProcess sends SIGKILL.
        std::string config = "http_port 127.0.0.1:" + std::to_string(port) +
                             "\nvisible_hostname proxy.test\npid_filename " + (dir / "squid.pid").string() +
                             "\ncache_log " + (dir / "cache.log").string() + "\naccess_log stdio:" +
                             (dir / "access.log").string() +
                             "\ncache_store_log none\ncoredump_dir " + dir.string() +
                             "\nnetdb_filename none\npinger_enable off\ndns_nameservers 127.0.0.1\ncache deny all\n"
                             "shutdown_lifetime 0 seconds\nacl CONNECT method CONNECT\nacl lo_src src 127.0.0.0/8\n"
                             "acl lo_dst dst 127.0.0.0/8 ::1\n";
        if (auth == Auth::kBasic)
            config += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + (dir / "users").string() +
                      "\nauth_param basic children 2 startup=1 idle=1\nauth_param basic realm Test Proxy\n"
                      "auth_param basic credentialsttl 1 second\n";
        if (auth == Auth::kNtlm)
            config += "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                      "auth_param ntlm children 2 startup=1 idle=1\nauth_param ntlm keep_alive on\n";
        // A proxy_auth acl needs an authentication scheme configured above it. Squid applies the
        // first http_access rule that matches, so this denial has to come before the allow rule
        // below; otherwise a CONNECT without credentials would pass.
        if (auth != Auth::kNone) config += "acl authed proxy_auth REQUIRED\nhttp_access deny !authed\n";
        // The allow rule needs all three acls to match: a CONNECT, from loopback, to loopback.
        // Whatever else arrives falls through to the final denial.
        config += "http_access allow CONNECT lo_src lo_dst\nhttp_access deny all\n";
        WriteFile(dir / "squid.conf", config);
        // With -N squid stays in the foreground as a single process, the one that holds the
        // listening socket.
        return std::vector<std::string>{"/usr/sbin/squid", "-N", "-f", (dir / "squid.conf").string()};
    });
}

// Returns what has been logged up to the call, or an empty string while the file does not exist.
std::string Squid::AccessLog() const {
    const auto path = dir_.path() / "access.log";
    return std::filesystem::exists(path) ? ReadFile(path) : std::string();
}

}  // namespace quillpost::test
