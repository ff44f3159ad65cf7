#include "platform/system/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace quillpost {
namespace {

constexpr size_t kLargeFrom = size_t{8} << 20;
constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

}  // namespace

void ReserveLarge(std::string& text, size_t size) {
    const bool fresh = text.capacity() < size;
    text.reserve(size);
    if (!fresh || size < kLargeFrom) return;
    // Only whole large pages inside the buffer; a refusal leaves the ordinary pages.
    const auto begin = (reinterpret_cast<uintptr_t>(text.data()) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(text.data()) + text.capacity()) & ~(kLargePage - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace quillpost
