// Namespaces through unshare(2) and mount(2); the loopback interface is brought up with SIOCSIFFLAGS.
#include "tests/peers/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quillpost::test {
namespace {

// Moves the process into its own mount and network namespaces, then covers the resolver
// configuration with a bind mount for the life of each ResolverOverride. The constructor enters
// the namespaces before it mounts, which keeps the machine's own file uncovered.
constexpr const char* kResolvConf = "/etc/resolv.conf";

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno) +
                             " (the DNS tests need root for a network namespace of their own)");
}

void BringUpLoopback() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) Fail("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that IFF_UP is added to them and the others stay as they
    // are.
    const bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &request) == 0);
    close(fd);
    if (!ok) Fail("bringing up lo");
}

}  // namespace

void EnterPrivateNetwork() {
    static bool entered = false;
    if (entered) return;
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) Fail("unshare");
    // Mounts made from here on stay in this namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail("making / private");
    BringUpLoopback();
    // Set only after every step has succeeded, so a call after a failure tries again.
    entered = true;
}

ResolverOverride::ResolverOverride(const std::string& address, const std::string& options) {
    EnterPrivateNetwork();
    const auto file = dir_.path() / "resolv.conf";
    WriteFile(file, "nameserver " + address + "\noptions " + options + "\n");
    if (mount(file.c_str(), kResolvConf, nullptr, MS_BIND, nullptr) != 0) Fail("bind-mounting resolv.conf");
}

// MNT_DETACH removes the mount at once even if some process still has the file open.
ResolverOverride::~ResolverOverride() { umount2(kResolvConf, MNT_DETACH); }

}  // namespace quillpost::test
