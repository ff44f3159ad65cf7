// One layer of a connection's byte stream, in the manner of a filter chain: the socket at the
// bottom (a proxy tunnel is opened on it and leaves no layer behind), a TLS channel above it once
// set up. The engine reads and writes only the top layer and never asks which layers are present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillpost {

class ConnectionLayer {
public:
    enum class Wait { kReady, kTimedOut, kStopped, kFailed };

    virtual ~ConnectionLayer() = default;

    // Writes all of bytes or fails; written counts the bytes that went out before a failure.
    virtual bool Write(std::string_view bytes, size_t& written) = 0;
    // One wait of at most milliseconds for something to read; kStopped when the owner's stop
    // flag is set.
    virtual Wait AwaitReadable(int milliseconds) = 0;
    // What can be read now, at most capacity bytes: the count, 0 for nothing (the peer has closed
    // or no data came in time), -1 on failure.
    virtual int64_t Read(char* buffer, size_t capacity) = 0;
};

// Waits in slices of the layer's own waits for at most seconds, counted in whole seconds.
ConnectionLayer::Wait AwaitReadableFor(ConnectionLayer& layer, uint32_t seconds);

}  // namespace quillpost
