// The frames between SendMailToQueue and the queue service, on a Unix-domain SOCK_SEQPACKET socket.
// Request: magic 0xEF01, version 1, N + 4, N, then the N bytes of the queue text (the queue header
// block followed by the message), all numbers unsigned 32-bit big-endian; the client writes the
// 16-byte header and the text as messages of at most kPieceSize bytes. Reply: three such numbers,
// the third the length of a payload that follows; the service sends it only once the request is
// stored durably, so receiving the whole header is acceptance. A refusal is shorter than a reply
// header, so that no client takes it for acceptance: kRefusal and a Windows error code (8 bytes),
// then a message with the service's reason in words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quillpost::queue_frame {

inline constexpr uint32_t kMagic = 0x0000EF01;
inline constexpr uint32_t kVersion = 1;
// Our addition: an operator's command (`quillpost queue`) in place of the queue text, answered with
// a reply whose second number is 1 when it was done and whose payload is what the operator is told.
inline constexpr uint32_t kControlVersion = 2;
inline constexpr uint32_t kRefusal = 0x0000EF02;
inline constexpr size_t kRefusalSize = 8;
inline constexpr size_t kRequestHeaderSize = 16;
inline constexpr size_t kReplyHeaderSize = 12;
inline constexpr size_t kPieceSize = 8194;
inline constexpr const char* kDefaultSocketPath = "/run/quillpost/queue.sock";

inline void PutNumber(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

inline uint32_t GetNumber(std::string_view bytes, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

inline std::string RequestHeader(uint32_t textLength, uint32_t version = kVersion) {
    std::string header;
    PutNumber(header, kMagic);
    PutNumber(header, version);
    PutNumber(header, textLength + 4);
    PutNumber(header, textLength);
    return header;
}

inline std::string Refusal(uint32_t errorCode) {
    std::string refusal;
    PutNumber(refusal, kRefusal);
    PutNumber(refusal, errorCode);
    return refusal;
}

// QUILLPOST_QUEUE_SOCKET when set, else the service's standard place.
inline std::string SocketPath() {
    const char* configured = std::getenv("QUILLPOST_QUEUE_SOCKET");
    return configured && *configured ? configured : kDefaultSocketPath;
}

}  // namespace quillpost::queue_frame
