// The SMTP dialogue of one `quillpost send`, read from the Mail object's log file while the send
// runs: the file is followed from its end at the start, and with --verbose each line goes to stderr
// as it arrives: "-> " for the client's lines, "<- " for the server's, the TLS set-up as one line
// (version, cipher, the certificate's subject, names and validity). Credentials appear as the log
// masks them. Afterwards the text tells what the failure hints and the success line need: the
// server, the TLS session, the mechanism and the final reply.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace quillpost::cli {

class SessionLog {
public:
    // Follows path (a file the Mail object appends to); verbose, when given, receives the lines.
    SessionLog(std::filesystem::path path, std::ostream* verbose);
    ~SessionLog();
    SessionLog(const SessionLog&) = delete;
    SessionLog& operator=(const SessionLog&) = delete;

    // Reads what is left and stops following. The text is complete afterwards.
    void Finish();
    const std::string& Text() const { return text_; }

    // What the text says, from the last connection it shows.
    std::string Server() const;           // "host port" the engine connected to
    std::string TlsSession() const;       // the session line, "TLSv1.3, TLS_AES_...; subject ..."
    std::string Mechanism() const;        // the AUTH mechanism sent, or empty
    std::string FinalReply() const;       // the server's reply to the message text
    bool ServerOffered(std::string_view keyword) const;  // an EHLO line "250-KEYWORD"
    // One field of the TLS session line ("names", "valid from ..."), or empty.
    std::string TlsField(std::string_view name) const;

private:
    void Follow();
    void ReadMore();
    void PrintLines(bool all);

    const std::filesystem::path path_;
    std::ostream* const verbose_;
    std::uintmax_t offset_ = 0;
    std::string text_;
    size_t printed_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Formats one log line for --verbose; nothing for the engine's own bookkeeping lines.
std::optional<std::string> VerboseLine(std::string_view line);

}  // namespace quillpost::cli
