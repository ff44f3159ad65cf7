// The legacy library context, made once for the process.
#include "platform/system/legacy_context.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace quillpost {
namespace {

class LegacyLibraryContext {
public:
    LegacyLibraryContext() : context_(OSSL_LIB_CTX_new()) {
        if (!context_) return;
        legacy_ = OSSL_PROVIDER_load(context_, "legacy");
        default_ = OSSL_PROVIDER_load(context_, "default");
    }
    ~LegacyLibraryContext() {
        // The context does not let go of providers that are still loaded.
        if (legacy_) OSSL_PROVIDER_unload(legacy_);
        if (default_) OSSL_PROVIDER_unload(default_);
        OSSL_LIB_CTX_free(context_);
    }
    LegacyLibraryContext(const LegacyLibraryContext&) = delete;
    LegacyLibraryContext& operator=(const LegacyLibraryContext&) = delete;
    OSSL_LIB_CTX* get() const { return legacy_ && default_ ? context_ : nullptr; }

private:
    OSSL_LIB_CTX* context_;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
};

}  // namespace

OSSL_LIB_CTX* LegacyContext() {
    static const LegacyLibraryContext context;
    return context.get();
}

}  // namespace quillpost
