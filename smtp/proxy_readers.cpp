// Reading proxy replies on the plain socket: ReadExact for fixed-size SOCKS replies, PeekUntil and
// ReadHttpResponse for the header block of an HTTP proxy. Every loop here is driven by the proxy,
// so each has a ceiling: the time-out, the stop flag and a size limit.
#include "smtp/proxy_readers.h"

#include "compose/header_field.h"
#include "platform/system/error_text.h"
#include "platform/text/format_text.h"
#include "platform/text/text_util.h"
#include "smtp/proxy_tunnel.h"
#include "smtp/session_wait.h"
#include "smtp/smtp_engine.h"
#include "smtp/socket_calls.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <thread>

namespace quillpost {
namespace {

// Waits for the proxy go through WaitReadable, and a failed read is reported through ProxyFail
// before false is returned. ReadHttpResponse first lets PeekUntil look at the waiting bytes
// without taking them, then takes the header block alone with ReadExact, so that bytes behind it
// stay in the socket for the next reader. For a reply outside 2xx it can also read the body away,
// and response.reusable tells whether the connection can carry another request.
constexpr int kPollSliceMs = 5;
constexpr uint32_t kTimedOut = 10060;
constexpr size_t kPeekStep = 256;

enum class Wait { kReadable, kTimedOut, kFailed };

// Waits for readability in slices until limitSeconds whole seconds have passed since start.
Wait WaitReadable(CSmtp& engine, int64_t start, int& error) {
    // Whole seconds on both sides: 2500 ms gives a limit of 2, and the loop ends when the
    // difference reads 3. On a time-out error stays as the caller set it, 0, which SocketErrorCode
    // turns into kTimedOut.
    const int64_t limit = engine.timeoutMs / 1000;
    while (WholeSecondsNow() - start <= limit) {
        if (StopRequested(engine.terminateFlag)) {
            error = ECANCELED;
            return Wait::kFailed;
        }
        if (!engine.socket.IsOpen()) {
            error = ENOTCONN;
            return Wait::kFailed;
        }
        pollfd watch{engine.socket.handle.get(), POLLIN, 0};
        const int ready = ActiveSocketCalls().poll(&watch, 1, kPollSliceMs);
        // A hang-up or a socket error also makes poll return above 0; the caller's recv then
        // reports it.
        if (ready > 0) return Wait::kReadable;
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return Wait::kFailed;
        }
    }
    return Wait::kTimedOut;
}

// While unread bytes wait, recv returns them and not the end of the stream, so a peek can't show
// that the peer has closed; a poll with no wait can.
bool PeerClosed(CSmtp& engine) {
    pollfd watch{engine.socket.handle.get(), POLLRDHUP, 0};
    return ActiveSocketCalls().poll(&watch, 1, 0) > 0 && (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

uint32_t SocketErrorCode(int error) { return error == 0 ? kTimedOut : WinErrorFromErrno(error); }

// A decimal of digits only, within limit; anything else is no length at all.
std::optional<size_t> StrictLength(std::string_view text, size_t limit) {
    // Nine digits at most keep the sum below from overflowing; the longer "0000000012" is refused
    // although its value is only 12.
    if (text.empty() || text.size() > 9) return std::nullopt;
    size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<size_t>(c - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
}

// A chunk-size line (RFC 9112 7.1) is a hex number, perhaps followed by extensions after ";".
std::optional<size_t> ChunkSize(std::string_view line) {
    line = TrimView(line.substr(0, line.find(';')), " \t");
    if (line.empty() || line.size() > 8) return std::nullopt;
    size_t value = 0;
    for (const char c : line) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                     ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                     ? c - 'A' + 10
                                                                       : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<size_t>(digit);
    }
    return value;
}

constexpr size_t kMaxChunkLine = 1024;

// One line of a chunked body, consumed with its CR LF.
bool ReadChunkLine(CSmtp& engine, std::string& line) {
    if (!PeekUntil(engine, "\r\n", line, kMaxChunkLine)) return false;
    line.resize(line.find("\r\n"));
    std::string consumed(line.size() + 2, '\0');
    return ReadExact(engine, consumed.data(), consumed.size());
}

bool Discard(CSmtp& engine, size_t count) {
    char chunk[4096];
    for (size_t left = count; left > 0;) {
        const size_t piece = std::min(left, sizeof chunk);
        if (!ReadExact(engine, chunk, piece)) return false;
        left -= piece;
    }
    return true;
}

// Skips the chunks, the last (empty) chunk and the trailer fields. False when a read failed; reusable
// is cleared when the body is malformed or too long to skip, so that nothing more is read of it.
bool SkipChunkedBody(CSmtp& engine, bool& reusable) {
    size_t skipped = 0;
    std::string line;
    for (;;) {
        if (!ReadChunkLine(engine, line)) return false;
        const std::optional<size_t> size = ChunkSize(line);
        if (!size || *size > kMaxProxyBodySkip - skipped) {
            reusable = false;
            return true;
        }
        if (*size == 0) break;
        skipped += *size;
        char end[2];
        if (!Discard(engine, *size) || !ReadExact(engine, end, 2)) return false;
        if (end[0] != '\r' || end[1] != '\n') {
            reusable = false;
            return true;
        }
    }
    for (size_t trailers = 0;; ++trailers) {
        if (!ReadChunkLine(engine, line)) return false;
        if (line.empty()) return true;
        if (trailers == 64) {
            reusable = false;
            return true;
        }
    }
}

bool Closes(std::string_view headers) {
    for (const char* name : {"Proxy-Connection", "Connection"}) {
        const HeaderField field = GetHeaderField(headers, name);
        if (field.found && StartsWithIgnoreCase(field.value, "close")) return true;
    }
    return false;
}

}  // namespace

bool ReadExact(CSmtp& engine, char* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        int error = 0;
        // The clock starts anew for each piece, so the time-out bounds the silence between pieces
        // and not the whole read.
        if (WaitReadable(engine, WholeSecondsNow(), error) != Wait::kReadable) {
            ProxyFail(engine, FormatText("PROXY_SOCKET_ERROR: %u\r\n", SocketErrorCode(error)));
            return false;
        }
        const ssize_t received =
            ActiveSocketCalls().recv(engine.socket.handle.get(), buffer + done, count - done, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) {
            ProxyFail(engine, FormatText("PROXY_SOCKET_ERROR: %u\r\n", SocketErrorCode(received < 0 ? errno : 0)));
            return false;
        }
        done += static_cast<size_t>(received);
    }
    return true;
}

bool PeekUntil(CSmtp& engine, std::string_view terminator, std::string& output, size_t maxBytes) {
    // One start for the whole block, unlike ReadExact: bytes that trickle in don't renew the
    // time-out.
    const int64_t start = WholeSecondsNow();
    size_t peekSize = kPeekStep;
    size_t previous = 0;
    output.clear();
    for (;;) {
        int error = 0;
        if (WaitReadable(engine, start, error) != Wait::kReadable) {
            ProxyFail(engine, FormatText("RPOXY_SOCKET_ERROR: %u\r\n", SocketErrorCode(error)));
            return false;
        }
        output.resize(peekSize);
        const ssize_t peeked =
            ActiveSocketCalls().recv(engine.socket.handle.get(), output.data(), peekSize, MSG_PEEK);
        if (peeked < 0 && errno == EINTR) continue;
        if (peeked <= 0) {
            output.clear();
            ProxyFail(engine, FormatText("RPOXY_SOCKET_ERROR: %u\r\n", SocketErrorCode(peeked < 0 ? errno : 0)));
            return false;
        }
        output.resize(static_cast<size_t>(peeked));
        if (output.find(terminator) != std::string::npos) return true;
        if (output.size() >= maxBytes) {
            ProxyFail(engine, FormatText("SERVER_ERROR: 500 the proxy's header block is longer than %zu bytes\r\n",
                                         maxBytes));
            return false;
        }
        if (output.size() == previous) {
            // Nothing new: a proxy that has closed will never finish the block; otherwise pause, as
            // poll would report the waiting bytes at once.
            if (PeerClosed(engine)) {
                ProxyFail(engine, FormatText("RPOXY_SOCKET_ERROR: %u\r\n", SocketErrorCode(0)));
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollSliceMs));
        } else if (output.size() == peekSize) {
            // A full window may hide more bytes, so it grows: 256 peeked of 256 makes the next
            // peek 512. An unchanged size above therefore means that nothing arrived, not that the
            // window was too small.
            peekSize = std::min(peekSize + kPeekStep, maxBytes);
        }
        previous = output.size();
    }
}

bool ReadHttpResponse(CSmtp& engine, HttpResponse& response, bool skipBody) {
    response = HttpResponse{};
    std::string peeked;
    if (!PeekUntil(engine, "\r\n\r\n", peeked, kMaxProxyHeaderBlock)) return false;
    const size_t headerLength = peeked.find("\r\n\r\n");
    response.headers = peeked.substr(0, headerLength);
    std::string consumed(headerLength + 4, '\0');
    if (!ReadExact(engine, consumed.data(), consumed.size())) return false;

    const std::string& headers = response.headers;
    const size_t space = headers.find(' ');
    const size_t end = space == std::string::npos ? space : headers.find_first_of(" \t\r\n", space + 1);
    if (end == std::string::npos) {
        ProxyFail(engine, FormatText("SERVER_ERROR: %d %s\r\n", 500, headers.c_str()));
        return false;
    }
    response.status = PositiveDecimal(headers.substr(space + 1, end - space - 1).c_str()).value_or(0);
    response.reusable = !Closes(headers);

    if (!skipBody || (response.status >= 200 && response.status <= 299)) return true;
    if (const HeaderField coding = GetHeaderField(headers, "Transfer-Encoding"); coding.found) {
        // Chunked must be the last coding; with any other the body runs until the proxy closes.
        const std::string_view codings = TrimView(coding.value, " \t");
        const size_t comma = codings.rfind(',');
        if (!EqualsIgnoreCase(TrimView(codings.substr(comma == std::string_view::npos ? 0 : comma + 1), " \t"),
                              "chunked")) {
            response.reusable = false;
            return true;
        }
        return SkipChunkedBody(engine, response.reusable);
    }
    const HeaderField length = GetHeaderField(headers, "Content-Length");
    if (!length.found) return true;
    const std::optional<size_t> bodySize = StrictLength(length.value, kMaxProxyBodySkip);
    if (!bodySize) {
        response.reusable = false;
        return true;
    }
    return Discard(engine, *bodySize);
}

}  // namespace quillpost
