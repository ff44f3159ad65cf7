// Following the log file, and reading the dialogue back out of it. The engine writes its log a
// piece at a time, opening and closing the file for each; a line is judged once its line feed is
// there.
#include "tools/quillpost/session_log.h"

#include "platform/text/text_util.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <vector>

namespace quillpost::cli {
namespace {

// Roughly bounds how late a verbose line appears and how long Finish waits for a sleeping
// follower.
constexpr auto kPollEvery = std::chrono::milliseconds(20);

// The views point into text, which must outlive them unchanged. "a\r\nb" gives "a" and "b": a last
// piece without a line feed counts, while a final line feed adds no empty line.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string_view WithoutTlsMark(std::string_view line) {
    while (line.starts_with("[SSL]")) line.remove_prefix(5);
    return line;
}

bool IsReply(std::string_view line) {
    // A bare "250" is too short to count. The casts keep isdigit defined for bytes above 127.
    return line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
           std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2])) &&
           (line[3] == ' ' || line[3] == '-');
}

// "start to connect HOST PORT ...": the host and port; the line with the address family has no dots.
std::optional<std::string> ConnectTarget(std::string_view line) {
    constexpr std::string_view kStart = "start to connect ";
    if (!line.starts_with(kStart) || !line.ends_with(" ...")) return std::nullopt;
    return std::string(line.substr(kStart.size(), line.size() - kStart.size() - 4));
}

}  // namespace

// The first test that matches decides, so their order counts: "[SSL]250 OK" becomes "<- 250 OK",
// and "EHLO host" becomes "-> EHLO host".
std::optional<std::string> VerboseLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool underTls = line.starts_with("[SSL]");
    line = WithoutTlsMark(line);
    if (line.empty() || line.starts_with("DATE: ") || line == "connected") return std::nullopt;
    if (IsReply(line)) return "<- " + std::string(line);
    if (line.starts_with("session: ")) return "   TLS " + std::string(line.substr(9));
    if (line == "[DATA]") return std::string("-> [the message text]");
    // Has to come before the "start to " filter below, which would otherwise swallow the connect
    // line.
    if (const auto target = ConnectTarget(line)) return "   connecting to " + *target;
    if (line.starts_with("start to ") || line == "client handshake" || line == "verify server certificate" ||
        line == "SSL channel established" || line.starts_with("Extra data found"))
        return std::nullopt;
    // The engine's own notes begin in lower case (or are TLS notes); commands and masked
    // credentials do not.
    if (std::islower(static_cast<unsigned char>(line[0])) || (underTls && line.starts_with("discarded")))
        return "   " + std::string(line);
    return "-> " + std::string(line);
}

SessionLog::SessionLog(std::filesystem::path path, std::ostream* verbose) : path_(std::move(path)), verbose_(verbose) {
    std::error_code ignored;
    // A file that does not exist yet is read from its start once it appears. This is set before
    // the thread starts, because from then on the follower owns offset_, text_ and printed_.
    offset_ = std::filesystem::exists(path_, ignored) ? std::filesystem::file_size(path_, ignored) : 0;
    thread_ = std::thread([this] { Follow(); });
}

SessionLog::~SessionLog() { Finish(); }

void SessionLog::Finish() {
    // A second call finds nothing to join, so the destructor may follow an explicit Finish.
    if (!thread_.joinable()) return;
    stop_ = true;
    // The join hands the unlocked members back to this thread. Only then can a last read pick up
    // what arrived after the follower's final round, and a last print take a line without its line
    // feed.
    thread_.join();
    ReadMore();
    PrintLines(true);
}

void SessionLog::Follow() {
    while (!stop_) {
        ReadMore();
        PrintLines(false);
        std::this_thread::sleep_for(kPollEvery);
    }
}

void SessionLog::ReadMore() {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(offset_));
    char buffer[8192];
    // A short last read fails but still delivers bytes, hence gcount: 10000 new bytes arrive as
    // 8192 and 1808.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text_.append(buffer, static_cast<size_t>(in.gcount()));
        offset_ += static_cast<std::uintmax_t>(in.gcount());
    }
}

void SessionLog::PrintLines(bool all) {
    if (!verbose_) return;
    for (;;) {
        const size_t end = text_.find('\n', printed_);
        // "220 hi\r\n250" prints the first line and leaves printed_ at 8; "250" waits for its line
        // feed or for all.
        if (end == std::string::npos && !(all && printed_ < text_.size())) break;
        const size_t stop = end == std::string::npos ? text_.size() : end;
        if (const auto line = VerboseLine(std::string_view(text_).substr(printed_, stop - printed_)))
            *verbose_ << *line << '\n';
        printed_ = end == std::string::npos ? text_.size() : end + 1;
    }
    verbose_->flush();
}

std::string SessionLog::Server() const {
    std::string server;
    // The last target wins, so a reconnect replaces the earlier server; a target that begins with
    // "proxy " is passed over.
    for (const std::string_view line : Lines(text_))
        if (const auto target = ConnectTarget(line); target && !target->starts_with("proxy ")) server = *target;
    return server;
}

std::string SessionLog::TlsSession() const {
    std::string session;
    for (const std::string_view line : Lines(text_))
        if (line.starts_with("[SSL]session: ")) session = line.substr(14);
    return session;
}

std::string SessionLog::TlsField(std::string_view name) const {
    const std::string session = TlsSession();
    for (size_t at = 0; at < session.size();) {
        const size_t end = std::min(session.find("; ", at), session.size());
        const std::string_view part = std::string_view(session).substr(at, end - at);
        // The space after the name rules out longer names: on the part "names a b", "names" gives
        // "a b" but "name" gives nothing.
        if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == ' ')
            return std::string(part.substr(name.size() + 1));
        at = end + 2;
    }
    return {};
}

std::string SessionLog::Mechanism() const {
    std::string mechanism;
    for (const std::string_view whole : Lines(text_)) {
        const std::string_view line = WithoutTlsMark(whole);
        if (!line.starts_with("AUTH ")) continue;
        const std::string_view rest = line.substr(5);
        // "AUTH LOGIN abc" gives "LOGIN"; a later attempt replaces an earlier one.
        mechanism = rest.substr(0, rest.find(' '));
    }
    return mechanism;
}

std::string SessionLog::FinalReply() const {
    std::string reply;
    bool afterText = false;
    for (const std::string_view line : Lines(text_)) {
        if (line.ends_with("[DATA]")) {
            afterText = true;
        } else if (afterText && IsReply(line)) {
            // Clearing the flag keeps the replies to later commands out, and leaves a multi-line
            // reply with its first line.
            reply = line;
            afterText = false;
        }
    }
    return reply;
}

bool SessionLog::ServerOffered(std::string_view keyword) const {
    for (const std::string_view line : Lines(text_))
        if (IsReply(line) && line.starts_with("250") && EqualsIgnoreCase(TrimView(line.substr(4)), keyword)) return true;
    return false;
}

}  // namespace quillpost::cli
