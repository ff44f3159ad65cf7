// The SMTP steps after the greeting: EHLO/HELO, MAIL FROM, RCPT TO with delivery-status
// parameters, DATA with its text and end mark, RSET and QUIT. Each step sends one command, judges
// the reply and leaves lastError; none decides which step comes next.
#include "platform/text/international_domain.h"
#include "platform/text/text_util.h"
#include "smtp/smtp_engine.h"

#include <algorithm>
#include <utility>

namespace quillpost {
namespace {

// Neither the greeting nor an EHLO reply of a real server comes near this; a peer that keeps
// sending continuation lines is refused instead of growing the text without end.
constexpr size_t kMaxMultiLineReply = 65536;

constexpr const char* kNoSmtpUtf8 = "the server does not accept international addresses (no SMTPUTF8)\r\n";

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Outside a quoted local part an address holds no space, bracket, comma, comment or control byte;
// inside one only control bytes are out, and a backslash escapes the next byte.
bool IsOneAddress(std::string_view address) {
    size_t i = 0;
    if (address.starts_with('"')) {
        for (i = 1; i < address.size() && address[i] != '"'; ++i) {
            if (address[i] == '\\') ++i;
            if (i < address.size() && IsControl(address[i])) return false;
        }
        if (i >= address.size()) return false;
        ++i;
    }
    for (; i < address.size(); ++i)
        if (IsControl(address[i]) || std::string_view(" <>,(").find(address[i]) != std::string_view::npos) return false;
    return true;
}

// Why an address may not go into MAIL FROM or RCPT TO, or nothing. A line break would start a
// command of its own; between "<" and ">" anything more than one address would add parameters or
// a second address to the command. The null sender "" is one address.
std::string EnvelopeFault(std::string_view address, bool bracketed) {
    if (address.find_first_of("\r\n") != std::string_view::npos) return "address contains a line break\r\n";
    if (!bracketed || IsOneAddress(address)) return {};
    std::string shown(address);
    for (char& c : shown)
        if (IsControl(c)) c = '?';
    return "not a single address: " + shown + "\r\n";
}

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

// An EHLO reply line "250-KEYWORD" or "250 KEYWORD", in any case.
bool OffersExtension(std::string_view reply, std::string_view keyword) {
    for (size_t at = 0; at < reply.size();) {
        const size_t end = std::min(reply.find('\n', at), reply.size());
        std::string_view line = reply.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.size() > 4 && EqualsIgnoreCase(TrimView(line.substr(4)), keyword)) return true;
        at = end + 1;
    }
    return false;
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

}  // namespace

bool CSmtp::SendAndRead(std::string_view command, std::string& reply) {
    return SendCommand(command) && ReadReply(reply, "\r\n");
}

bool CSmtp::SayHello() {
    const bool extended = (!userName.empty() && !password.empty()) || static_cast<int32_t>(dsnFlags) > 0 ||
                          (sslEnabled == 1 && startTls == 1) || (specialFlags & kPipeliningFlag) != 0 ||
                          internationalEnvelope || eightBitText;
    const bool rsetInPlace = (specialFlags & 0x800) != 0;
    const std::string command = rsetInPlace ? "RSET\r\n" : (extended ? "EHLO " : "HELO ") + HeloName() + "\r\n";
    serverPipelining_ = serverSmtpUtf8_ = server8BitMime_ = serverStartTls_ = false;
    dataOpened_ = resetAfterData_ = resetSent_ = streamedInGroup_ = false;
    queuedReplies_.clear();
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
                ParseAuthCapabilities(all);
                serverPipelining_ = extended && !rsetInPlace && OffersExtension(all, "PIPELINING");
                serverSmtpUtf8_ = extended && OffersExtension(all, "SMTPUTF8");
                server8BitMime_ = extended && OffersExtension(all, "8BITMIME");
                serverStartTls_ = extended && !rsetInPlace && OffersExtension(all, "STARTTLS");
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

bool CSmtp::NeedsSmtpUtf8(std::string_view sender, const std::vector<std::string>& recipients) {
    if (!IsAsciiText(SplitAddress(sender).local)) return true;
    return std::any_of(recipients.begin(), recipients.end(),
                       [](const std::string& r) { return !IsAsciiText(SplitAddress(r).local); });
}

// A domain outside ASCII goes as its A-label; a local part outside ASCII only in a transaction
// that MAIL FROM opened with SMTPUTF8, and then the address stays UTF-8 as it is.
bool CSmtp::EnvelopeForm(const std::string& address, std::string& form) {
    if (IsAsciiText(address)) {
        form = address;
        return true;
    }
    const auto [local, domain] = SplitAddress(address);
    if (!IsAsciiText(local)) {
        if (!smtpUtf8Transaction_) {
            lastError = kNoSmtpUtf8;
            return false;
        }
        form = address;
        return true;
    }
    std::string reason;
    const std::optional<std::string> ascii = AsciiDomain(domain, &reason);
    if (!ascii) {
        lastError = "not a valid international domain name: " + std::string(domain) + " (" + reason + ")\r\n";
        return false;
    }
    form = std::string(local) + "@" + *ascii;
    return true;
}

bool CSmtp::AppendMailFrom(const std::string& given, std::string& commands) {
    if (std::string fault = EnvelopeFault(given, wrapAddresses != 0); !fault.empty()) {
        lastError = std::move(fault);
        return false;
    }
    // Checked before anything of the transaction is sent, for every address the owner planned.
    smtpUtf8Transaction_ = internationalEnvelope || !IsAsciiText(SplitAddress(given).local);
    if (smtpUtf8Transaction_ && !serverSmtpUtf8_) {
        smtpUtf8Transaction_ = false;
        lastError = kNoSmtpUtf8;
        return false;
    }
    std::string address;
    if (!EnvelopeForm(given, address)) return false;
    commands.append(wrapAddresses == 0 ? "MAIL FROM:" + address : "MAIL FROM:<" + address + ">");
    if (smtpUtf8Transaction_) commands.append(" SMTPUTF8");
    if (eightBitText && server8BitMime_) commands.append(" BODY=8BITMIME");
    commands.append("\r\n");
    return true;
}

bool CSmtp::MailFromAccepted(std::string_view reply) {
    lastError = "Server says: ";
    lastError.append(reply);
    const char first = reply.empty() ? ' ' : reply[0];
    return first == '2' || first == '3';
}

bool CSmtp::MailFrom(const std::string& address) {
    std::string command;
    if (!AppendMailFrom(address, command)) return false;
    lastError = "socket error";
    std::string reply;
    return SendAndRead(command, reply) && MailFromAccepted(reply);
}

bool CSmtp::AppendRcptTo(const std::string& given, std::string& commands) {
    const std::string notify = dsnFlags != 0 ? NotifyValue(dsnFlags) : std::string();
    if (std::string fault = EnvelopeFault(given, wrapAddresses != 0 || !notify.empty()); !fault.empty()) {
        lastError = std::move(fault);
        return false;
    }
    std::string address;
    if (!EnvelopeForm(given, address)) return false;
    if (!notify.empty())
        commands.append("RCPT TO:<" + address + "> " + notify + " ORCPT=rfc822;" + XText(address) + "\r\n");
    else
        commands.append(wrapAddresses == 0 ? "RCPT TO:" + address + "\r\n" : "RCPT TO:<" + address + ">\r\n");
    return true;
}

bool CSmtp::RcptToAccepted(std::string_view reply, const std::string& address) {
    lastError = "Server says: ";
    lastError.append(reply).append("; <").append(address).append(">");
    return reply.starts_with("25");
}

bool CSmtp::RcptTo(const std::string& address) {
    std::string command;
    if (!AppendRcptTo(address, command)) return false;
    lastError = "socket error";
    std::string reply;
    return SendAndRead(command, reply) && RcptToAccepted(reply, address);
}

bool CSmtp::SendData(std::string_view text) {
    return SendData([text] { return text; });
}

bool CSmtp::SendData(const std::function<std::string_view()>& textSource) {
    // Below this size the text and the end mark go out as one block.
    constexpr size_t kOneBlockLimit = 40960;
    std::string reply;
    const bool opened = std::exchange(dataOpened_, false);
    const bool resetBehind = std::exchange(resetAfterData_, false) && opened;
    std::string_view text;
    if (opened) {
        text = textSource();
    } else {
        lastError = "socket error - DATA cmd";
        if (!SendCommand("DATA\r\n")) return false;
        text = textSource();
        lastError = "socket error - DATA cmd recv";
        if (!ReadReply(reply, "\r\n")) return false;
        lastError = "Server says: " + reply;
        if (!ReplyCodeIs(reply, "354")) return false;
    }

    std::string suspendedLog;
    const bool suspend = logLevel > 0;
    if (suspend) {
        Log("[DATA]\r\n");
        suspendedLog = std::move(logPath);
        logPath.clear();
    }
    lastError = "socket error - DATA stream";
    const std::string_view reset = resetBehind ? "RSET\r\n" : "";
    bool sent;
    if (text.size() < kOneBlockLimit) {
        sent = SendTextThenEndMark(text, reset);
    } else {
        sent = SendText(text, Stuffing::kText) && SendTextThenEndMark({}, reset);
    }
    if (suspend) {
        logPath = std::move(suspendedLog);
        if (sent) Log(reset);
    }
    if (!sent) return false;
    resetSent_ = resetBehind;

    lastError = "socket error - DATA recv";
    if (!(opened ? ReadQueuedReply(reply) : ReadReply(reply, "\r\n"))) return false;
    lastError = "Server says: " + reply;
    return ReplyCodeIs(reply, "250");
}

bool CSmtp::Reset() {
    lastError = "socket error";
    std::string reply;
    const bool answered = std::exchange(resetSent_, false) ? ReadQueuedReply(reply) : SendAndRead("RSET\r\n", reply);
    if (!answered) return false;
    lastError = "Server says: " + reply;
    return ReplyCodeIs(reply, "250");
}

// A QUIT that goes unanswered still ends the session as far as the owner is concerned.
bool CSmtp::Quit() {
    const std::string keptError = lastError;
    std::string reply;
    const bool answered = SendAndRead("QUIT\r\n", reply);
    lastError = keptError;
    if (!answered) return true;
    if (!ReplyCodeIs(reply, "221")) return false;
    CloseSocket(socket);
    return true;
}

}  // namespace quillpost
