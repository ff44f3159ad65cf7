// Automation strings: allocation and length of BSTRs, the owning Bstr wrapper, and GUID equality.
// A BSTR allocation is a 4-byte byte count, the characters, and a NUL character; the BSTR points at
// the first character. These are C-style allocations (malloc/free) so that a BSTR may be handed
// to and freed by code that knows only the automation functions.
#include <quillpost/automation.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace quillpost {
namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

// Room for the prefix, byteLength bytes and a NUL character; null when the length cannot be stored.
BSTR Allocate(size_t byteLength) {
    if (byteLength > std::numeric_limits<uint32_t>::max() - kPrefix - 2 * sizeof(OLECHAR)) return nullptr;
    // One spare byte keeps a whole NUL character after an odd byte count.
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + byteLength + 2 * sizeof(OLECHAR) - 1));
    if (!block) return nullptr;
    const uint32_t stored = static_cast<uint32_t>(byteLength);
    std::memcpy(block, &stored, kPrefix);
    std::memset(block + kPrefix + byteLength, 0, sizeof(OLECHAR) + (byteLength % 2));
    return reinterpret_cast<BSTR>(block + kPrefix);
}

uint32_t StoredByteLength(BSTR text) {
    uint32_t length;
    std::memcpy(&length, reinterpret_cast<const unsigned char*>(text) - kPrefix, kPrefix);
    return length;
}

}  // namespace

bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    ULONG length = 0;
    while (text[length] != 0) ++length;
    return SysAllocStringLen(text, length);
}

BSTR SysAllocStringLen(const OLECHAR* text, ULONG length) {
    BSTR result = Allocate(static_cast<size_t>(length) * sizeof(OLECHAR));
    if (!result) return nullptr;
    if (text) std::memcpy(result, text, static_cast<size_t>(length) * sizeof(OLECHAR));
    else std::memset(result, 0, static_cast<size_t>(length) * sizeof(OLECHAR));
    return result;
}

BSTR SysAllocStringByteLen(const char* bytes, ULONG byteLength) {
    BSTR result = Allocate(byteLength);
    if (!result) return nullptr;
    if (bytes) std::memcpy(result, bytes, byteLength);
    else std::memset(result, 0, byteLength);
    return result;
}

void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}

ULONG SysStringLen(BSTR text) { return text ? StoredByteLength(text) / sizeof(OLECHAR) : 0; }

ULONG SysStringByteLen(BSTR text) { return text ? StoredByteLength(text) : 0; }

Bstr::Bstr(std::u16string_view text) : value_(SysAllocStringLen(text.data(), static_cast<ULONG>(text.size()))) {}

Bstr::Bstr(const Bstr& other)
    : value_(other.value_ ? SysAllocStringByteLen(reinterpret_cast<const char*>(other.value_),
                                                  SysStringByteLen(other.value_))
                          : nullptr) {}

Bstr& Bstr::operator=(Bstr other) noexcept {
    std::swap(value_, other.value_);
    return *this;
}

Bstr Bstr::Attach(BSTR value) noexcept {
    Bstr result;
    result.value_ = value;
    return result;
}

BSTR Bstr::Detach() noexcept {
    BSTR value = value_;
    value_ = nullptr;
    return value;
}

BSTR* Bstr::Out() noexcept {
    SysFreeString(value_);
    value_ = nullptr;
    return &value_;
}

}  // namespace quillpost
