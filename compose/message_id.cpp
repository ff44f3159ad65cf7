// Generated Message-IDs: an MD5 local part seeded from the clock and the process, the per-message
// counter mixed in, an Outlook-shaped variant when the mailer calls itself Outlook, and a domain from
// the sender address or the computer name.
#include "compose/smtp_message.h"

#include "compose/compose_error.h"
#include "compose/digest.h"
#include "compose/text_layout.h"
#include "platform/system/system_info.h"
#include "platform/text/format_text.h"
#include "platform/text/text_util.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quillpost {
namespace {

constexpr size_t kMaxDomainLength = 260;
constexpr std::string_view kTemplateMarker = "{$var";  // a template variable the caller resolves later

// High 32 bits of the current time as a Windows file time (100-ns units since 1601-01-01 UTC).
uint32_t FileTimeHigh() {
    const double high = UnixTimeNow() * 1e7 / 4294967296.0 + 116444736000000000.0 / 4294967296.0;
    return static_cast<uint32_t>(std::floor(high));
}

}  // namespace

std::string CSmtpMessage::GenerateMessageId() {
    std::string domain;
    if (!FromAddr.empty()) {
        const size_t at = FromAddr.find('@');
        domain = at == std::string::npos ? FromAddr : FromAddr.substr(at + 1);
    } else {
        domain = ComputerName.empty() ? NetBiosName() : ComputerName;
    }
    if (StartsWithIgnoreCase(ComputerName, kTemplateMarker)) domain = ComputerName;
    domain.resize(std::min(domain.size(), kMaxDomainLength));

    const std::string seed = FormatText("%d%d%d", TickCount(), static_cast<int32_t>(CurrentThreadId()),
                                    static_cast<int32_t>(CurrentProcessId()));
    std::optional<std::string> digest = HexDigest(seed, DigestKind::Md5);
    if (!digest || digest->size() != 32) throw ComposeError("Failed to generate Message-ID");
    std::string local = std::move(*digest);

    MessageIdCounter = (MessageIdCounter >= 0 && MessageIdCounter < 999) ? MessageIdCounter + 1 : 0;
    local.replace(24, 3, FormatText("%03x", MessageIdCounter));

    if (ContainsIgnoreCase(Mailer, "outlook")) {
        local.replace(0, 2, "00");
        local.replace(4, 8, FormatText("%08x", FileTimeHigh()));
        local[12] = '$';
        local[21] = '$';
        local.replace(22, 2, "00");
        local.resize(30);
    }

    if (StartsWithIgnoreCase(domain, kTemplateMarker)) return "<" + local + "@" + domain + ">";
    return ToLowerAscii("<" + local + "@" + PercentEscape(domain, ".@-_") + ">");
}

}  // namespace quillpost
