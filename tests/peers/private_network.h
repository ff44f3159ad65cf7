// A private network for tests that need DNS: this process (and every peer it starts afterwards)
// moves into network and mount namespaces of its own, where only its loopback interface exists and
// /etc/resolv.conf can be replaced without touching the machine's. Needs root.
#pragma once

#include "tests/test_support.h"

#include <string>

namespace quillpost::test {

// Enters the namespaces on the first call; later calls do nothing. Throws std::runtime_error when
// the namespaces cannot be made.
void EnterPrivateNetwork();

// /etc/resolv.conf, as this process sees it, names only the server at address (port 53) with the
// given resolver options for the object's life.
class ResolverOverride {
public:
    explicit ResolverOverride(const std::string& address, const std::string& options = kQuickResolver);
    static constexpr const char* kQuickResolver = "timeout:1 attempts:1";
    ~ResolverOverride();
    ResolverOverride(const ResolverOverride&) = delete;
    ResolverOverride& operator=(const ResolverOverride&) = delete;

private:
    TempDir dir_;
};

}  // namespace quillpost::test
