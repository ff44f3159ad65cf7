// The whole-seconds wait shared by the layers that wait for their peer.
#include "smtp/connection_layer.h"

#include "smtp/session_wait.h"

namespace quillpost {

ConnectionLayer::Wait AwaitReadableFor(ConnectionLayer& layer, uint32_t seconds) {
    const int64_t start = WholeSecondsNow();
    for (;;) {
        const ConnectionLayer::Wait wait = layer.AwaitReadable(kWaitSliceMs);
        if (wait != ConnectionLayer::Wait::kTimedOut) return wait;
        if (WholeSecondsNow() - start > static_cast<int64_t>(seconds)) return wait;
    }
}

}  // namespace quillpost
