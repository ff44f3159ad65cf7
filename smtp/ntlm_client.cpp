// NTLMv2 messages. Every length and offset of the server's message is checked against its size
// before it is read; the AUTHENTICATE message is built at the size its fields need.
#include "smtp/ntlm_client.h"

#include "platform/system/system_info.h"
#include "platform/text/code_page.h"
#include "smtp/hmac_md5.h"
#include "smtp/ntlm_crypto.h"

#include <openssl/rand.h>

#include <locale.h>
#include <wctype.h>

#include <chrono>
#include <limits>

namespace quillpost {
namespace {

// The length is given because the eighth byte is a NUL, at which a plain C string would end.
constexpr std::string_view kSignature{"NTLMSSP\0", 8};

// Negotiate flags (MS-NLMP 2.2.2.5).
constexpr uint32_t kUnicode = 0x00000001;
constexpr uint32_t kOem = 0x00000002;
constexpr uint32_t kRequestTarget = 0x00000004;
constexpr uint32_t kSign = 0x00000010;
constexpr uint32_t kSeal = 0x00000020;
constexpr uint32_t kNtlm = 0x00000200;
constexpr uint32_t kAlwaysSign = 0x00008000;
constexpr uint32_t kExtendedSessionSecurity = 0x00080000;
constexpr uint32_t kTargetInfo = 0x00800000;
constexpr uint32_t kVersion = 0x02000000;
constexpr uint32_t k128 = 0x20000000;
constexpr uint32_t kKeyExchange = 0x40000000;
constexpr uint32_t k56 = 0x80000000;
// kTargetInfo is not offered, yet Authenticate keeps it when the server sets it. Offering both
// kUnicode and kOem leaves the choice of character set to the server.
constexpr uint32_t kOffered = kUnicode | kOem | kRequestTarget | kSign | kSeal | kNtlm | kAlwaysSign |
                              kExtendedSessionSecurity | kVersion | k128 | kKeyExchange | k56;

// AV pair ids (MS-NLMP 2.2.2.1).
constexpr uint16_t kAvEol = 0;
constexpr uint16_t kAvFlags = 6;
constexpr uint16_t kAvTimestamp = 7;
constexpr uint32_t kAvFlagMicPresent = 0x2;

constexpr size_t kChallengeMinimum = 32;     // up to and with the server challenge
constexpr size_t kChallengeTargetInfo = 48;  // up to and with TargetInfoFields
// Signature 8, type 4, six descriptors 48 and flags 4 make 64; the 8-byte version brings the MIC
// to 72. This holds only while the version is written whenever a MIC is.
constexpr size_t kMicOffset = 72;

// The Read functions check no bounds: the caller must know that the bytes are there. The cast to
// uint8_t keeps a byte such as 0x80 from being sign-extended into the high bits.
uint16_t Read16(std::string_view bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}
uint32_t Read32(std::string_view bytes, size_t at) {
    return Read16(bytes, at) | static_cast<uint32_t>(Read16(bytes, at + 2)) << 16;
}
uint64_t Read64(std::string_view bytes, size_t at) {
    return Read32(bytes, at) | static_cast<uint64_t>(Read32(bytes, at + 4)) << 32;
}
// Low byte first, whatever the host's order: 0x1234 is appended as 34 12. Put32 and Put64 build on
// this by writing the low half first.
void Put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}
void Put32(std::string& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<uint16_t>(value >> 16));
}
void Put64(std::string& out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value & 0xFFFFFFFF));
    Put32(out, static_cast<uint32_t>(value >> 32));
}
// The view borrows the array's bytes, so it must not outlive the array.
template <size_t N>
std::string_view AsText(const std::array<uint8_t, N>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), N};
}

std::string Utf16Le(std::u16string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (const char16_t unit : text) Put16(out, static_cast<uint16_t>(unit));
    return out;
}

// The bytes are read in the system's ANSI code page, so the identity's strings have to be in that
// encoding.
std::u16string Wide(std::string_view text) { return ToUtf16(text, SystemAnsiCodePage()); }

// Windows upper-cases the user name by Unicode rules, not only ASCII.
std::u16string UpperCase(std::u16string text) {
    // Created on the first call and kept for the life of the process. Without a C.UTF-8 locale the
    // loop upper-cases only a to z.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    for (char16_t& unit : text) {
        // Half of a surrogate pair is no character by itself, so such units pass through
        // unchanged.
        if (unit >= 0xD800 && unit <= 0xDFFF) continue;
        const wint_t upper = utf8 != static_cast<locale_t>(nullptr) ? towupper_l(unit, utf8)
                                                                     : (unit >= u'a' && unit <= u'z' ? unit - 32 : unit);
        if (upper <= 0xFFFF) unit = static_cast<char16_t>(upper);
    }
    return text;
}

// False when OpenSSL cannot supply the bytes; Authenticate then gives up instead of going on with
// a zeroed array.
template <size_t N>
bool RandomBytes(std::array<uint8_t, N>& bytes) {
    return RAND_bytes(bytes.data(), static_cast<int>(N)) == 1;
}

uint64_t FileTimeNow() {
    constexpr uint64_t kEpochDifference = 11644473600ULL;  // seconds from 1601 to 1970
    const auto since1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The result counts units of 100 nanoseconds since 1601; the Unix epoch gives
    // 116444736000000000. The sum in nanoseconds is beyond int64_t but fits uint64_t, so the
    // arithmetic must stay unsigned.
    return (kEpochDifference * 1000000000ULL + static_cast<uint64_t>(since1970.count())) / 100;
}

// The AV pairs of the server's TargetInfo, walked inside its bounds; false when one overruns it
// or MsvAvEOL is missing or not empty. The kept text ends with MsvAvEOL.
bool ReadTargetInfo(std::string_view info, NtlmChallenge& challenge) {
    size_t at = 0;
    while (at + 4 <= info.size()) {
        const uint16_t id = Read16(info, at);
        const uint16_t length = Read16(info, at + 2);
        // The loop condition guarantees at + 4 <= size, so this subtraction cannot wrap.
        if (length > info.size() - at - 4) return false;
        if (id == kAvEol) {
            if (length != 0) return false;
            // Bytes after the end pair are dropped. The kept text has at least the 4 bytes that
            // ClientTargetInfo cuts off again.
            challenge.targetInfo.assign(info.substr(0, at + 4));
            return true;
        }
        // Finding this pair is what makes Authenticate send a MIC and reuse the server's time.
        if (id == kAvTimestamp && length == 8) challenge.timestamp = Read64(info, at + 4);
        at += 4 + length;
    }
    return false;
}

// The AV pairs the client returns: the server's, with MsvAvFlags saying a MIC follows when one does.
std::string ClientTargetInfo(const NtlmChallenge& challenge, bool withMic) {
    if (challenge.targetInfo.empty()) {
        std::string eol;
        Put32(eol, 0);
        return eol;
    }
    // Takes off the 4-byte end pair so that the flags can go before it: 16 bytes become 12, then 8
    // for the flags pair and 4 for a new end pair make 24.
    std::string info = challenge.targetInfo.substr(0, challenge.targetInfo.size() - 4);
    if (withMic) {
        Put16(info, kAvFlags);
        Put16(info, 4);
        Put32(info, kAvFlagMicPresent);
    }
    Put32(info, 0);
    return info;
}

}  // namespace

std::optional<NtlmChallenge> ParseNtlmChallenge(std::string_view message) {
    // The size test comes first, as it covers the fixed reads up to byte 31. Type 2 marks a
    // CHALLENGE message.
    if (message.size() < kChallengeMinimum || message.substr(0, 8) != kSignature || Read32(message, 8) != 2)
        return std::nullopt;
    NtlmChallenge challenge;
    challenge.flags = Read32(message, 20);
    for (size_t i = 0; i < challenge.serverChallenge.size(); ++i)
        challenge.serverChallenge[i] = static_cast<uint8_t>(message[24 + i]);
    if ((challenge.flags & kTargetInfo) == 0) return challenge;
    if (message.size() < kChallengeTargetInfo) return std::nullopt;
    const uint16_t length = Read16(message, 40);
    const uint32_t offset = Read32(message, 44);
    // The offset is tested before it is subtracted, so nothing wraps, whereas offset + length
    // could overflow 32 bits. In a 100-byte message, offset 90 with length 20 fails because only
    // 10 bytes are left.
    if (offset > message.size() || length > message.size() - offset) return std::nullopt;
    if (length != 0 && !ReadTargetInfo(message.substr(offset, length), challenge)) return std::nullopt;
    return challenge;
}

NtlmClient::NtlmClient(NtlmIdentity identity, NtlmInputs inputs)
    : identity_(std::move(identity)), inputs_(std::move(inputs)) {}

const std::string& NtlmClient::Negotiate() {
    // Built once and kept, because the MIC in Authenticate covers these bytes and must see exactly
    // what was sent to the server.
    if (!negotiate_.empty()) return negotiate_;
    // Signature 8, type 4, flags 4, two empty descriptors of 8 each and the version 8.
    constexpr size_t kNegotiateSize = 40;
    negotiate_.assign(kSignature);
    Put32(negotiate_, 1);
    Put32(negotiate_, kOffered);
    for (int field = 0; field < 2; ++field) {  // no domain and no workstation supplied
        Put32(negotiate_, 0);
        Put32(negotiate_, kNegotiateSize);
    }
    negotiate_.append(AsText(inputs_.version));
    return negotiate_;
}

// Gives nothing when the challenge is malformed, a hash, the cipher or the random source fails, or
// a field is too long for its descriptor. Each key comes from the one before: password hash,
// response key, proof, session base key.
std::optional<std::string> NtlmClient::Authenticate(std::string_view challengeMessage) {
    const std::optional<NtlmChallenge> challenge = ParseNtlmChallenge(challengeMessage);
    if (!challenge) return std::nullopt;
    // Keeps only flags that both sides know, then settles on one character set: Unicode if the
    // server kept it, else OEM.
    uint32_t flags = (challenge->flags & (kOffered | kTargetInfo)) | kRequestTarget;
    if ((flags & kUnicode) != 0) flags &= ~kOem;
    else flags |= kOem;
    const bool unicode = (flags & kUnicode) != 0;
    // A server that sends its time expects a MIC and no LMv2 response (MS-NLMP 3.1.5.1.2).
    const bool withMic = challenge->timestamp.has_value();

    std::array<uint8_t, 8> clientChallenge{};
    if (inputs_.clientChallenge) clientChallenge = *inputs_.clientChallenge;
    else if (!RandomBytes(clientChallenge)) return std::nullopt;
    const uint64_t time = challenge->timestamp.value_or(inputs_.time.value_or(FileTimeNow()));

    // Hashed as UTF-16LE even when the session uses OEM text; the same goes for the user and
    // domain below. Only the user name is upper-cased, not the domain.
    const std::optional<Md5Digest> passwordHash = Md4(Utf16Le(Wide(identity_.password)));
    if (!passwordHash) return std::nullopt;
    const std::optional<Md5Digest> responseKey =
        HmacMd5(Utf16Le(UpperCase(Wide(identity_.user)) + Wide(identity_.domain)), AsText(*passwordHash));
    if (!responseKey) return std::nullopt;

    // The blob is 8 fixed bytes, the time, the client challenge, 4 zero bytes, the AV pairs and 4
    // more zero bytes. The explicit length keeps the NULs in the literal.
    std::string blob{"\x01\x01\0\0\0\0\0\0", 8};
    Put64(blob, time);
    blob.append(AsText(clientChallenge));
    Put32(blob, 0);
    blob.append(ClientTargetInfo(*challenge, withMic));
    Put32(blob, 0);
    const std::string_view serverChallenge = AsText(challenge->serverChallenge);
    const std::optional<Md5Digest> proof = HmacMd5(std::string(serverChallenge) + blob, AsText(*responseKey));
    if (!proof) return std::nullopt;
    // The blob travels behind its 16-byte proof, since the server needs the same bytes to compute
    // the proof itself.
    const std::string ntResponse = std::string(AsText(*proof)) + blob;

    // Both forms are 24 bytes long: zeros when a MIC is sent, else a 16-byte HMAC over both
    // challenges followed by the 8-byte client challenge.
    std::string lmResponse(24, '\0');
    if (!withMic) {
        const std::optional<Md5Digest> lm =
            HmacMd5(std::string(serverChallenge) + std::string(AsText(clientChallenge)), AsText(*responseKey));
        if (!lm) return std::nullopt;
        lmResponse = std::string(AsText(*lm)) + std::string(AsText(clientChallenge));
    }

    const std::optional<Md5Digest> sessionBaseKey = HmacMd5(AsText(*proof), AsText(*responseKey));
    if (!sessionBaseKey) return std::nullopt;
    std::string exportedKey(AsText(*sessionBaseKey));
    std::string encryptedKey;
    // With key exchange a fresh key becomes the exported one and travels encrypted under the
    // session base key. Otherwise the session base key is itself exported and the key field stays
    // empty.
    if ((flags & kKeyExchange) != 0 && (flags & (kSign | kSeal)) != 0) {
        std::array<uint8_t, 16> randomKey{};
        if (inputs_.sessionKey) randomKey = *inputs_.sessionKey;
        else if (!RandomBytes(randomKey)) return std::nullopt;
        exportedKey.assign(AsText(randomKey));
        std::optional<std::string> sealed = Rc4(AsText(*sessionBaseKey), exportedKey);
        if (!sealed) return std::nullopt;
        encryptedKey = std::move(*sealed);
    }

    auto text = [unicode](const std::string& value) { return unicode ? Utf16Le(Wide(value)) : value; };
    // The payload in the order Windows writes it; the descriptors below stand in the order of
    // MS-NLMP 2.2.1.3.
    enum Piece { kDomain, kUser, kWorkstation, kLm, kNt, kKey, kPieces };
    // The initializers must follow the order of Piece, which indexes this array and offsets alike.
    const std::array<std::string, kPieces> pieces{text(identity_.domain), text(identity_.user),
                                                  text(inputs_.workstation.value_or(NetBiosName())), lmResponse,
                                                  ntResponse, encryptedKey};
    // A MIC forces the version in, even if the flag was not agreed, because kMicOffset counts on
    // those 8 bytes.
    const bool withVersion = withMic || (flags & kVersion) != 0;
    const size_t headerSize = 64 + (withVersion ? 8 : 0) + (withMic ? 16 : 0);
    std::array<size_t, kPieces> offsets{};
    size_t size = headerSize;
    for (int i = 0; i < kPieces; ++i) {
        // A descriptor holds the length in 16 bits, so a longer piece is refused rather than cut.
        // With a MIC the header is 88 bytes: a 6-byte domain starts at 88 and the user name at 94.
        if (pieces[i].size() > std::numeric_limits<uint16_t>::max()) return std::nullopt;
        offsets[i] = size;
        size += pieces[i].size();
    }
    std::string message;
    message.reserve(size);
    message.assign(kSignature);
    Put32(message, 3);
    // Each descriptor is length, allocated length and offset. The offsets let this order differ
    // from that of the payload.
    for (const Piece piece : {kLm, kNt, kDomain, kUser, kWorkstation, kKey}) {
        Put16(message, static_cast<uint16_t>(pieces[piece].size()));
        Put16(message, static_cast<uint16_t>(pieces[piece].size()));
        Put32(message, static_cast<uint32_t>(offsets[piece]));
    }
    Put32(message, flags);
    if (withVersion) message.append(AsText(inputs_.version));
    if (withMic) message.append(16, '\0');
    for (const std::string& piece : pieces) message += piece;

    if (withMic) {
        // Computed over all three messages while the MIC field is still zero, then written into
        // it. Sixteen bytes replace sixteen, so the offsets stay right.
        const std::optional<Md5Digest> mic =
            HmacMd5(Negotiate() + std::string(challengeMessage) + message, exportedKey);
        if (!mic) return std::nullopt;
        message.replace(kMicOffset, 16, AsText(*mic));
    }
    return message;
}

}  // namespace quillpost
