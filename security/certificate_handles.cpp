/*
 * Keeps a table from number to certificate and key for the whole process, with one mutex around
 * every access. Register enters a certificate with one holder, each successful Share adds one, and
 * each of those needs its own Release. Lookup counts nothing. Callers get further OpenSSL
 * references, which stay valid after the entry is erased.
 */
#include "security/certificate_handles.h"

#include <map>
#include <mutex>

namespace quillpost::certificate_handles {
namespace {

struct Entry {
    KeyedCertificate certificate;
    int holders = 0;
};

KeyedCertificate Copy(const KeyedCertificate& certificate) {
    return {ShareCertificate(certificate.certificate.get()), ShareKey(certificate.key.get())};
}

struct Registry {
    std::mutex mutex;
    std::map<uint64_t, Entry> entries;
    uint64_t next = 0x10000;  // far from the small numbers a script would try
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

uint64_t Register(const KeyedCertificate& certificate) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    // Numbers are not reused: after 0x10000 is released the next one is still 0x10001, so a stale
    // number cannot come to mean another certificate.
    const uint64_t handle = registry.next++;
    registry.entries[handle] = Entry{Copy(certificate), 1};
    return handle;
}

std::optional<KeyedCertificate> Share(uint64_t handle) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto it = registry.entries.find(handle);
    if (it == registry.entries.end()) return std::nullopt;
    ++it->second.holders;
    return Copy(it->second.certificate);
}

void Release(uint64_t handle) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto it = registry.entries.find(handle);
    // Two holders become one and the entry stays; one becomes none and it goes.
    if (it != registry.entries.end() && --it->second.holders <= 0) registry.entries.erase(it);
}

X509Ptr Lookup(uint64_t handle) {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    const auto it = registry.entries.find(handle);
    return it == registry.entries.end() ? nullptr : ShareCertificate(it->second.certificate.certificate.get());
}

}  // namespace quillpost::certificate_handles
