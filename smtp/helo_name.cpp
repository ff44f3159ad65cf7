// The names the client gives itself: the HELO/EHLO name (escaped, "localip" resolved to the
// connection's local address) and the host name of the trace header put in front of directly
// delivered messages, with that header itself.
#include "compose/date_text.h"
#include "compose/text_layout.h"
#include "platform/system/system_info.h"
#include "platform/text/text_util.h"
#include "smtp/smtp_engine.h"

#include <netdb.h>
#include <sys/socket.h>

namespace quillpost {
namespace {

constexpr size_t kMaxHostText = 259;

// The computer name, made a domain-looking lower-case name, unless the owner set its own.
std::string ClientName(const std::string& computerName) {
    if (!computerName.empty()) return computerName;
    std::string name = ComputerName();
    if (name.size() > kMaxHostText) name.resize(kMaxHostText);
    if (name.empty()) name = "QuillpostObj.Local";
    if (name.find('.') == std::string::npos) name += ".Local";
    return ToLowerAscii(name);
}

std::string LocalAddressText(int fd) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return {};
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&local), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    std::string text = host;
    if (text.size() > kMaxHostText) text.resize(kMaxHostText);
    return text;
}

}  // namespace

std::string CSmtp::HeloName() const {
    std::string name = ClientName(computerName);
    if (EqualsIgnoreCase(name, "localip") && socket.IsOpen()) {
        std::string address = LocalAddressText(socket.handle.get());
        if (!address.empty()) name = std::move(address);
    }
    std::string escaped = PercentEscape(name, ".@-_");
    if (escaped.size() >= 127) return "quillpost.local";
    return escaped;
}

std::string CSmtp::TraceHostName() const {
    std::string name = ClientName(computerName);
    for (char& c : name)
        if (c == ' ' || c == '\r' || c == '\n') c = '.';
    return name;
}

void CSmtp::InsertReceivedHeader(std::string& text) {
    if (directDelivery != 1) return;
    const std::string host = TraceHostName();
    text.insert(0, "Received: from " + host + "[127.0.0.1] by " + host + "[127.0.0.1]\r\n  (SMTPD32); " +
                       FormatRfc2822DateNow() + "\r\n");
}

}  // namespace quillpost
