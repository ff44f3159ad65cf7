// What the benchmarks that run GMime beside the component share: owning handles for GMime's
// objects and byte arrays, and its one-time initialisation.
#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace quillpost {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ByteArrayUnref {
    void operator()(GByteArray* array) const { g_byte_array_unref(array); }
};
using ByteArrayPtr = std::unique_ptr<GByteArray, ByteArrayUnref>;

inline void InitGMimeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

}  // namespace quillpost
