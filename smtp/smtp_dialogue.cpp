// The SMTP steps after the greeting: EHLO/HELO, MAIL FROM, RCPT TO with delivery-status
// parameters, DATA with its text and end mark, RSET and QUIT. Each step sends one command, judges
// the reply and leaves lastError; none decides which step comes next.
#include "smtp/smtp_engine.h"

#include <utility>

namespace quillpost {
namespace {

// Neither the greeting nor an EHLO reply of a real server comes near this; a peer that keeps
// sending continuation lines is refused instead of growing the text without end.
constexpr size_t kMaxMultiLineReply = 65536;

bool HasLineBreak(std::string_view address) { return address.find_first_of("\r\n") != std::string_view::npos; }

// RFC 3461 xtext: "+", "=" and bytes outside "!".."~" are written as "+XX".
std::string XText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < '!' || byte > '~' || c == '+' || c == '=') {
            out.push_back('+');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string NotifyValue(uint32_t dsnFlags) {
    if ((dsnFlags & 0x10) != 0) return "NOTIFY=NEVER";
    std::string words;
    for (const auto& [bit, word] : {std::pair<uint32_t, const char*>{0x02, "SUCCESS"}, {0x04, "FAILURE"}, {0x08, "DELAY"}}) {
        if ((dsnFlags & bit) == 0) continue;
        if (!words.empty()) words += ",";
        words += word;
    }
    return words.empty() ? std::string() : "NOTIFY=" + words;
}

constexpr const char* kLineBreakInAddress = "address contains a line break\r\n";

}  // namespace

bool CSmtp::SendAndRead(std::string_view command, std::string& reply) {
    return SendCommand(command) && ReadReply(reply, "\r\n");
}

bool CSmtp::SayHello() {
    const bool extended = (!userName.empty() && !password.empty()) || static_cast<int32_t>(dsnFlags) > 0 ||
                          (sslEnabled == 1 && startTls == 1);
    const std::string command =
        (specialFlags & 0x800) != 0 ? "RSET\r\n" : (extended ? "EHLO " : "HELO ") + HeloName() + "\r\n";
    lastError = "socket error";
    if (!SendCommand(command)) return false;
    std::string all;
    std::string reply;
    size_t judged = 0;
    for (;;) {
        lastError = "socket error";
        if (!ReadReply(reply, "\r\n")) return false;
        all += reply;
        lastError = "Server says: " + all;
        switch (ScanMultiLine(all, "250", judged)) {
            case MultiLine::kFinal:
                serverAuth = 0;
                ParseAuthCapability(all);
                return true;
            case MultiLine::kRefused: return false;
            case MultiLine::kMore: break;
        }
        if (all.size() > kMaxMultiLineReply) return false;
        lastError = "socket error";
    }
}

bool CSmtp::ReadGreeting(const std::string& entry) {
    std::string all;
    std::string reply;
    size_t judged = 0;
    for (;;) {
        if (!ReadReply(reply, "\r\n")) {
            lastError = "socket timeout to connect " + entry;
            return false;
        }
        all += reply;
        lastError = "Server says: " + all;
        switch (ScanMultiLine(all, "220", judged)) {
            case MultiLine::kFinal: return true;
            case MultiLine::kRefused: return false;
            case MultiLine::kMore: break;
        }
        if (all.size() > kMaxMultiLineReply) return false;
    }
}

// An address with a line break would carry a second command onto the wire; it is never written.
bool CSmtp::MailFrom(const std::string& address) {
    if (HasLineBreak(address)) {
        lastError = kLineBreakInAddress;
        return false;
    }
    const std::string command =
        wrapAddresses == 0 ? "MAIL FROM:" + address + "\r\n" : "MAIL FROM:<" + address + ">\r\n";
    lastError = "socket error";
    std::string reply;
    if (!SendAndRead(command, reply)) return false;
    lastError = "Server says: " + reply;
    const char first = reply.empty() ? ' ' : reply[0];
    return first == '2' || first == '3';
}

bool CSmtp::RcptTo(const std::string& address) {
    if (HasLineBreak(address)) {
        lastError = kLineBreakInAddress;
        return false;
    }
    std::string command = wrapAddresses == 0 ? "RCPT TO:" + address + "\r\n" : "RCPT TO:<" + address + ">\r\n";
    if (dsnFlags != 0) {
        const std::string notify = NotifyValue(dsnFlags);
        if (!notify.empty())
            command = "RCPT TO:<" + address + "> " + notify + " ORCPT=rfc822;" + XText(address) + "\r\n";
    }
    lastError = "socket error";
    std::string reply;
    if (!SendAndRead(command, reply)) return false;
    lastError = "Server says: " + reply + "; <" + address + ">";
    return reply.starts_with("25");
}

bool CSmtp::SendData(std::string_view text) {
    // Below this size the text and the end mark go out as one block.
    constexpr size_t kOneBlockLimit = 40960;
    std::string reply;
    lastError = "socket error - DATA cmd";
    if (!SendCommand("DATA\r\n")) return false;
    lastError = "socket error - DATA cmd recv";
    if (!ReadReply(reply, "\r\n")) return false;
    lastError = "Server says: " + reply;
    if (reply.find("354") == std::string::npos) return false;

    std::string suspendedLog;
    const bool suspend = logLevel > 0;
    if (suspend) {
        Log("[DATA]\r\n");
        suspendedLog = std::move(logPath);
        logPath.clear();
    }
    lastError = "socket error - DATA stream";
    bool sent;
    if (text.size() < kOneBlockLimit) {
        std::string block;
        block.reserve(text.size() + 5);
        block.append(text).append("\r\n.\r\n");
        sent = SendText(block, Stuffing::kTextThenEndMark);
    } else {
        sent = SendText(text, Stuffing::kText) && SendCommand("\r\n.\r\n");
    }
    if (suspend) logPath = std::move(suspendedLog);
    if (!sent) return false;

    lastError = "socket error - DATA recv";
    if (!ReadReply(reply, "\r\n")) return false;
    lastError = "Server says: " + reply;
    return reply.find("250") != std::string::npos;
}

bool CSmtp::Reset() {
    lastError = "socket error";
    std::string reply;
    if (!SendAndRead("RSET\r\n", reply)) return false;
    lastError = "Server says: " + reply;
    return reply.find("250") != std::string::npos;
}

// A QUIT that goes unanswered still ends the session as far as the owner is concerned.
bool CSmtp::Quit() {
    const std::string keptError = lastError;
    std::string reply;
    const bool answered = SendAndRead("QUIT\r\n", reply);
    lastError = keptError;
    if (!answered) return true;
    if (reply.find("221") == std::string::npos) return false;
    CloseSocket(socket);
    return true;
}

}  // namespace quillpost
