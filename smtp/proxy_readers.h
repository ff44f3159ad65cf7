// The proxy readers: exact-length reads for the SOCKS replies and the bounded HTTP response reader
// for CONNECT. They read the engine's plain socket (a tunnel is made before TLS), wait in poll
// slices that watch the stop flag, and end at the engine's time-out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost {

class CSmtp;

// Receives exactly count bytes into buffer; failure: "PROXY_SOCKET_ERROR: %d\r\n".
bool ReadExact(CSmtp& engine, char* buffer, size_t count);

// Peeks at the bytes waiting on the socket until they contain terminator (nothing is consumed);
// output holds the peeked bytes. At most maxBytes are looked at. Failure: "RPOXY_SOCKET_ERROR: %d\r\n".
bool PeekUntil(CSmtp& engine, std::string_view terminator, std::string& output, size_t maxBytes);

struct HttpResponse {
    int status = 500;
    std::string headers;   // the header block without its blank line
    bool reusable = true;  // false when the proxy closes, or a body could not be skipped safely
};

// The largest header block and the largest body skipped before the next request on the same
// connection; a proxy that sends more is not read further.
constexpr size_t kMaxProxyHeaderBlock = 16384;
constexpr size_t kMaxProxyBodySkip = 1 << 20;

// Reads one response to CONNECT. A body is read (and discarded) only when skipBody is set and the
// status is not 2xx (after a 2xx the tunnel carries the server's bytes): in chunks when
// Transfer-Encoding ends in chunked, else by a Content-Length that is a plain decimal, each within
// kMaxProxyBodySkip. A body that can't be skipped so marks the response not reusable.
bool ReadHttpResponse(CSmtp& engine, HttpResponse& response, bool skipBody);

}  // namespace quillpost
