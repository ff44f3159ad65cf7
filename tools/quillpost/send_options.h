// The options of `quillpost send`, parsed from the command line. Parsing only: nothing here talks
// to the Mail object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quillpost::cli {

struct SendOptions {
    std::string serverHost;  // empty: delivery to the recipients' exchangers
    std::string serverPort;  // empty: the object's default port
    std::string from;
    std::vector<std::string> to, cc, bcc;
    std::string subject;
    std::string charset = "utf-8";
    std::string timeout;  // whole seconds; empty: the object's default
    std::optional<std::string> body;  // the text of --body, or the content of --body-file
    bool html = false;                 // --html, or implied by --html-file
    std::optional<std::string> htmlFile;  // its images embedded from its folder
    std::vector<std::string> attachments, inlines;
    std::string calendarContent, calendarMethod;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string user;
    int32_t proxyProtocol = -1;  // -1 no proxy, 0 SOCKS4, 1 SOCKS5, 2 HTTP CONNECT
    std::string proxyHost;
    std::string proxyPort;
    std::string proxyUser;
    // kOpportunistic is what kAuto becomes on ports other than 465 and 587 (ChosenTls).
    enum class Tls { kAuto, kStartTls, kImplicit, kOff, kOpportunistic };
    Tls tls = Tls::kAuto;
    bool insecure = false;    // go on when the server's certificate does not verify
    std::string caFile;       // trust this CA file instead of the system's store
    std::string auth = "auto";  // auto, login, plain, cram-md5, ntlm or xoauth2
    std::string logFile;
    std::string dkimSettings;  // --dkim: the DomainKeys/DKIM settings file
    std::string signPfx;                 // --sign: the signer's PFX file
    std::vector<std::string> encryptTo;  // --encrypt-to: recipient certificate files
    std::string digest = "sha256";       // --digest: sha256 or sha1
    int32_t cipher = 5;                  // --cipher as its EncryptionAlgorithm number
    bool dryRun = false;
    bool quiet = false;  // --quiet: no progress meter and no success line
    bool verbose = false;  // --verbose: the SMTP dialogue on stderr
    // Hand the message on instead of sending it: to the queue service, or into a pickup folder
    // (an empty folder: the object's default).
    bool queue = false;
    std::optional<std::string> pickup;
    bool help = false;
};

// Throws UsageError for an unknown option, a missing value or a malformed one.
// Without envelopeRequired (a message read from a file), --from and the recipients may be left out.
SendOptions ParseSendOptions(const std::vector<std::string>& arguments, bool envelopeRequired = true);
// The TLS of a send: kAuto resolved by the port (465 from the first byte, 587 STARTTLS, else STARTTLS
// where the server offers it).
SendOptions::Tls ChosenTls(const SendOptions& options);

extern const char* const kSendHelp;

}  // namespace quillpost::cli
