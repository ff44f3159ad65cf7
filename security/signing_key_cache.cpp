/*
 * Remembers up to eight loaded signing keys for the process, each filed under a text that
 * describes where it came from. The text includes the state of the files involved, so a changed
 * file gives a new text and simply misses; nothing is invalidated. A caller builds the text before
 * loading, tries FindCachedKey and, after a miss, passes the loaded key to CacheKey under the same
 * text. Entries and callers hold separate OpenSSL references, so dropping an entry does not
 * disturb a signer using its key.
 */
#include "security/signing_key_cache.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <deque>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace quillpost {
namespace {

constexpr size_t kMaxKeys = 8;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { closedir(dir); }
};

struct Entry {
    std::string source;
    CachedKey key;
};

std::mutex& CacheLock() {
    static std::mutex lock;
    return lock;
}
// To be touched only while CacheLock is held.
std::deque<Entry>& Entries() {
    static std::deque<Entry> entries;
    return entries;
}

// The identity, size and change times of a file; nullopt when it cannot be examined.
std::optional<std::string> FileState(const std::string& path) {
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    // The ctime catches a rewrite whose mtime was set back afterwards.
    const long long fields[] = {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino),
                                static_cast<long long>(info.st_size), info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                                info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    std::string state;
    // The comma keeps neighbouring numbers apart: 1 and 23 must not read like 12 and 3.
    for (long long field : fields) state += std::to_string(field) + ",";
    return state;
}

// A digest of the password under a key made for this process: the cache never holds the password.
std::optional<std::string> PasswordDigest(std::string_view password) {
    // Made once, on first use. If the random generator fails then, it stays empty and PFX keys go
    // uncached for the life of the process.
    static const std::optional<std::string> salt = [] {
        std::string bytes(32, '\0');
        return RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), 32) == 1 ? std::optional(bytes)
                                                                                   : std::nullopt;
    }();
    if (!salt) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), salt->data(), salt->size()) != 1 ||
        EVP_DigestUpdate(context.get(), password.data(), password.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest, &size) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), size);
}

CachedKey Copy(const CachedKey& key) {
    return {{ShareCertificate(key.certificate.certificate.get()), ShareKey(key.certificate.key.get())}, key.publicKey};
}

}  // namespace

// The password counts as part of the source, so a wrong password for an unchanged file cannot hit
// the key that the right one loaded.
std::optional<std::string> PfxKeySource(const std::string& path, std::string_view utf8Password) {
    const std::optional<std::string> state = FileState(path);
    const std::optional<std::string> password = PasswordDigest(utf8Password);
    if (!state || !password) return std::nullopt;
    return "pfx\n" + path + '\0' + *state + '\0' + *password;
}

std::optional<std::string> StoreKeySource(const std::string& folder, std::string_view subject) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    const std::optional<std::string> folderState = FileState(folder);
    if (!dir || !folderState) return std::nullopt;
    std::vector<std::string> files;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Each file is examined as well as the folder, because rewriting a file in place leaves
        // the folder's own times alone.
        const std::optional<std::string> state = FileState(folder + "/" + name);
        // One entry that cannot be examined, such as a dangling link, makes the whole store
        // uncacheable.
        if (!state) return std::nullopt;
        files.push_back(name + '\0' + *state);
    }
    // readdir promises no order, and the same files must always give the same text.
    std::sort(files.begin(), files.end());
    std::string source = "store\n" + folder + '\0' + *folderState + '\0' + std::string(subject);
    for (const std::string& file : files) source += '\0' + file;
    return source;
}

// The references are taken under the lock, before another thread can drop the entry. A hit does
// not move the entry, so age alone decides which goes first.
std::optional<CachedKey> FindCachedKey(const std::string& source) {
    const std::lock_guard<std::mutex> hold(CacheLock());
    for (const Entry& entry : Entries())
        if (entry.source == source) return Copy(entry.key);
    return std::nullopt;
}

void CacheKey(const std::string& source, const KeyedCertificate& certificate, const std::string& publicKey) {
    CachedKey key{{ShareCertificate(certificate.certificate.get()), ShareKey(certificate.key.get())}, publicKey};
    const std::lock_guard<std::mutex> hold(CacheLock());
    std::deque<Entry>& entries = Entries();
    // Two threads may miss and load the same source; the later one replaces the earlier. Erasing
    // before the size check means that replacing one of eight entries leaves seven and pushes no
    // other key out.
    std::erase_if(entries, [&](const Entry& entry) { return entry.source == source; });
    if (entries.size() >= kMaxKeys) entries.pop_front();
    entries.push_back({source, std::move(key)});
}

}  // namespace quillpost
