// The send mode: option values become property puts and method calls on the Mail object, in an
// order that makes the text properties convert with the utf-8 charset. On a terminal the send is
// asynchronous and its events draw the progress meter.
#include "tools/quillpost/send_mode.h"

#include "compose/charset_table.h"
#include "platform/system/error_text.h"
#include "platform/text/text_util.h"
#include "security/signing_settings.h"
#include "smtp/domain_routes.h"
#include "tools/quillpost/charset_check.h"
#include "tools/quillpost/cli_error.h"
#include "tools/quillpost/dmarc_alignment.h"
#include "tools/quillpost/failure_hints.h"
#include "tools/quillpost/inline_references.h"
#include "tools/quillpost/mail_event_watch.h"
#include "tools/quillpost/password_prompt.h"
#include "tools/quillpost/progress_meter.h"
#include "tools/quillpost/result_printer.h"
#include "tools/quillpost/script_host.h"
#include "tools/quillpost/send_options.h"
#include "tools/quillpost/session_log.h"
#include "tools/quillpost/smime_options.h"

#include <quillpost/com_ptr.h>
#include <quillpost/connection_point.h>
#include <quillpost/mail_events.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

namespace quillpost::cli {
namespace {

void AddRecipients(ScriptHost& host, const std::vector<std::string>& addresses, const char* flags,
                   const char* option) {
    for (const auto& address : addresses) {
        // An empty name lets the object split "Display Name <address>".
        if (host.CallLong("AddRecipient", {"", address, flags}) != 0) {
            throw UsageError(std::string(option) + ": not a usable address: '" + address + "'");
        }
    }
}

std::string Secret(const char* variable, const std::string& prompt) {
    if (const char* fromEnvironment = std::getenv(variable)) return fromEnvironment;
    return PromptPassword(prompt, variable);
}

void UseProxy(ScriptHost& host, const SendOptions& options) {
    host.Put("ProxyProtocol", std::to_string(options.proxyProtocol));
    host.Put("SocksProxyServer", options.proxyHost);
    host.Put("SocksProxyPort", options.proxyPort);
    if (options.proxyUser.empty()) return;
    host.Put("SocksProxyUser", options.proxyUser);
    host.Put("SocksProxyPassword",
             Secret("QUILLPOST_PROXY_PASSWORD", "Proxy password for " + options.proxyUser + ": "));
}

// A settings file whose PFX password or Ed25519 key other users can read is not used: the
// signature would prove nothing about who sent the message.
void RefuseExposedSecrets(const std::string& settingsFile) {
    SigningSettings settings;
    if (ReadSigningSettings(settingsFile, settings) != 0) return;  // the build logs why it cannot sign
    const std::vector<std::string> exposed = ExposedSecrets(settings, settingsFile);
    if (exposed.empty()) return;
    std::string text = "--dkim " + settingsFile + ": ";
    for (const std::string& each : exposed) text += (&each == &exposed.front() ? "" : "; ") + each;
    throw AutomationError(text);
}

// A signature whose domain does not align with the From counts for nothing under DMARC: said, not
// refused, for a single message.
void WarnUnaligned(const std::string& from, const std::string& settingsFile) {
    SigningSettings settings;
    if (ReadSigningSettings(settingsFile, settings) != 0) return;  // the build logs why it cannot sign
    if (settings.domain.empty()) throw UsageError("--dkim " + settingsFile + ": the settings name no signing domain (dk_d)");
    if (const auto problem = AlignmentProblem(from, settings.domain))
        std::cerr << "quillpost: warning: --dkim: " << *problem << "\n";
}

bool IsSigned(const std::string& message) {
    return message.rfind("DKIM-Signature:", 0) == 0 || message.rfind("DomainKey-Signature:", 0) == 0;
}

// The object's last error description on one line.
std::string LastReason(ScriptHost& host) {
    std::string reason = host.CallText("GetLastErrDescription");
    for (size_t at; (at = reason.find("\r\n")) != std::string::npos;) reason.replace(at, 2, " ");
    return Trim(reason);
}

// A part the object cannot read is a usage error: the message would go out without it. An HTML
// body's references to the inline files by name become their Content-IDs.
void AddParts(ScriptHost& host, const SendOptions& options) {
    for (const std::string& file : options.attachments) {
        if (host.CallLong("AddAttachment", {file}) != 0) {
            throw UsageError("--attach " + file + ": " + LastReason(host));
        }
    }
    std::vector<std::pair<std::string, std::string>> inlines;
    for (const std::string& file : options.inlines) {
        const std::string contentId = host.CallText("AddInline", {file});
        if (contentId.empty()) throw UsageError("--inline " + file + ": " + LastReason(host));
        if (options.dryRun) std::cerr << "quillpost: --inline " << file << ": cid:" << contentId << "\n";
        inlines.emplace_back(std::filesystem::path(file).filename().string(), contentId);
    }
    if (options.html && !inlines.empty()) host.Put("BodyText", LinkInlineImages(host.GetText("BodyText"), inlines));
    if (!options.calendarContent.empty()) host.Call("AddCalendar", {options.calendarContent, options.calendarMethod});
}

void AddSpecialFlag(ScriptHost& host, int32_t bit) {
    host.Put("SpecialFlags", std::to_string(std::stol(host.GetText("SpecialFlags")) | bit));
}

// SSL_init moves any port but 25 and 587 to 465, so the port is put after it; implicit TLS
// without a port of its own goes to 465.
void UseTls(ScriptHost& host, const SendOptions& options) {
    const SendOptions::Tls tls = ChosenTls(options);
    if (tls == SendOptions::Tls::kOff) return;
    host.CallLong("SSL_init");
    host.Put("SSL_starttls", tls == SendOptions::Tls::kImplicit ? "0" : "1");
    // STARTTLS where the server offers it; without TLS the engine sends no password in clear.
    constexpr int32_t kOpportunisticTls = 0x00200000;
    if (tls == SendOptions::Tls::kOpportunistic) AddSpecialFlag(host, kOpportunisticTls);
    if (!options.serverPort.empty()) {
        host.Put("ServerPort", options.serverPort);
    } else if (tls == SendOptions::Tls::kImplicit) {
        host.Put("ServerPort", "465");
    }
    if (!options.caFile.empty()) setenv("SSL_CERT_FILE", options.caFile.c_str(), 1);
    // Toward exchangers a certificate is checked where DANE or an MTA-STS policy asks for it (the engine
    // does that whatever this says); elsewhere an exchanger's name comes from DNS that proves nothing,
    // so a failed check would only leave the mail undelivered, or in clear where STARTTLS can be
    // stripped: encrypted without the check is better (RFC 7435, RFC 7672 1.3), as MTAs deliver. No
    // password goes there, and a CA file of the user's own keeps the check.
    if (tls == SendOptions::Tls::kOpportunistic && options.serverHost.empty() && options.user.empty() &&
        options.caFile.empty())
        host.Put("SSL_ignorecerterror", "1");
    if (options.insecure) {
        host.Put("SSL_ignorecerterror", "1");
        std::cerr << "quillpost: warning: --insecure: the server's certificate is not checked; anyone on the way "
                     "can read and change this connection\n";
    }
}

void ReportFailure(int32_t code, const std::string& description, const FailureContext& context) {
    std::cerr << "quillpost: sending failed at stage " << code << " (" << SendStageMeaning(code) << ")\n";
    PrintMessage(std::cerr, description);
    PrintFailureHints(std::cerr, code, description, context);
}

// On a terminal the send runs asynchronously so that its events can draw the meter (unless the
// dialogue is shown instead); the outcome is what they report (an asynchronous send leaves the last
// error code alone). size receives the message's size.
std::optional<FailureRecorder::Failure> SendWithMeter(ScriptHost& host, IDispatch* mail, bool authenticating, bool draw,
                                                      int64_t& size) {
    auto meter = ComPtr<ProgressMeter>::Attach(new ProgressMeter(std::cerr, authenticating, draw));
    {
        const EventSubscription subscription(mail, meter.get());
        if (!subscription.connected()) throw AutomationError("cannot follow the send's events");
        host.Put("Asynchronous", "1");
        meter->Start();
        host.Call("SendMail", {});
        WaitUntilIdle(host);
    }
    auto failure = meter->Finish();
    size = meter->total();
    return failure;
}

// The session's log: the user's --log file, or one of our own for the send's length.
class LogFile {
public:
    LogFile(ScriptHost& host, const std::string& userFile) : path_(userFile) {
        if (!path_.empty()) {
            host.Put("LogFileName", path_);
            return;
        }
        std::string name = (std::filesystem::temp_directory_path() / "quillpost-log-XXXXXX").string();
        const int fd = mkstemp(name.data());
        if (fd < 0) return;
        close(fd);
        path_ = owned_ = name;
        host.Put("LogFileName", path_);
    }
    ~LogFile() {
        if (!owned_.empty()) std::filesystem::remove(owned_);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string owned_;
};

// The line a person on a terminal sees after a send the server took.
void PrintSuccess(const SessionLog& session, int64_t size) {
    const std::string tls = session.TlsSession();
    const std::string mechanism = session.Mechanism();
    std::cerr << "quillpost: sent to " << session.Server() << " ("
              << (tls.empty() ? std::string("no TLS") : tls.substr(0, tls.find(','))) << ", "
              << (mechanism.empty() ? std::string("no login") : mechanism) << ", " << ByteCount(size)
              << "): " << session.FinalReply() << "\n";
}

// --auth as AuthType, or as the SpecialFlags bit that makes the password an access token.
void PutMechanism(ScriptHost& host, const std::string& auth) {
    constexpr int32_t kBearerToken = 0x00040000;
    if (auth == "xoauth2") {
        AddSpecialFlag(host, kBearerToken);
        return;
    }
    const int32_t authType = auth == "login" ? 0 : auth == "ntlm" ? 1 : auth == "cram-md5" ? 2 : auth == "plain" ? 3 : -1;
    host.Put("AuthType", std::to_string(authType));
}

// Once, the characters of the message's texts that its charset turns into look-alikes or "?".
void WarnInexactCharacters(const SendOptions& options, const std::string& charset) {
    std::vector<std::string_view> texts = {options.from, options.subject};
    if (options.body) texts.push_back(*options.body);
    for (const auto* list : {&options.to, &options.cc, &options.bcc}) texts.insert(texts.end(), list->begin(), list->end());
    for (const auto& header : options.headers) texts.push_back(header.second);
    const std::string inexact = InexactCharacters(texts, CodePageFromCharset(charset));
    if (!inexact.empty()) {
        std::cerr << "quillpost: warning: --charset " << charset << " has no exact form for " << inexact
                  << "; they are sent as look-alikes or \"?\"\n";
    }
}

}  // namespace

const char* SendStageMeaning(int32_t code) {
    switch (code) {
        case -1: return "no error";
        case 0: return "connecting to the server";
        case 1: return "greeting (EHLO/HELO)";
        case 2: return "authentication";
        case 3: return "envelope sender (MAIL FROM)";
        case 4: return "envelope recipient (RCPT TO)";
        case 5: return "message transfer (DATA)";
        case 6: return "reset after the message (RSET)";
        case 7: return "mail exchanger lookup";
        case 11: return "message build";
        default: return "unknown stage";
    }
}

int RunSend(const std::vector<std::string>& arguments, IDispatch* mail) {
    SendOptions options = ParseSendOptions(arguments);
    if (options.help) {
        std::cout << kSendHelp;
        return kExitOk;
    }

    ScriptHost host(mail);
    host.Put("Charset", options.charset);
    if (host.GetText("Charset") != options.charset) {
        std::cerr << "quillpost: warning: --charset " << options.charset << ": not a charset this system converts; "
                  << "the message is sent as " << host.GetText("Charset") << "\n";
    }
    WarnInexactCharacters(options, host.GetText("Charset"));
    // FromAddr takes the address and, when one is given, the display name; From would also make a
    // bare address its own display name.
    host.Put("FromAddr", options.from);
    AddRecipients(host, options.to, "0", "--to");
    AddRecipients(host, options.cc, "1", "--cc");
    AddRecipients(host, options.bcc, "2", "--bcc");
    host.Put("Subject", options.subject);
    host.Put("BodyFormat", options.html ? "1" : "0");
    if (options.htmlFile) {
        const std::filesystem::path folder = std::filesystem::path(*options.htmlFile).parent_path();
        if (host.CallLong("ImportHtml", {*options.body, folder.empty() ? "." : folder.string()}) != 0) {
            throw UsageError("--html-file: " + LastReason(host));
        }
    } else if (options.body) {
        host.PutText("BodyText", std::move(*options.body));
    }
    AddParts(host, options);
    for (const auto& [name, value] : options.headers) {
        if (host.CallLong("AddHeader", {name, value}) != 0) {
            throw UsageError("--header: the object refused the header '" + name + "'");
        }
    }
    if (!options.logFile.empty()) host.Put("LogFileName", options.logFile);
    UseSmime(mail, options);
    // The object sends a message it cannot sign unsigned; asked for a signature, we send none then.
    if (!options.dkimSettings.empty()) {
        UseDkim(host, options.dkimSettings);
        WarnUnaligned(options.from, options.dkimSettings);
        const std::string message = host.CallText("GetEmailContent");
        if (!IsSigned(message)) {
            std::cerr << "quillpost: --dkim " << options.dkimSettings << ": the message could not be signed"
                      << (options.logFile.empty() ? " (--log FILE says why)" : " (the log says why)") << "\n";
            return kExitFailed;
        }
        if (options.dryRun) {
            std::cout << message;
            return kExitOk;
        }
    }

    if (options.dryRun) {
        std::cout << host.CallText("GetEmailContent");
        return kExitOk;
    }

    return Deliver(host, mail, options);
}

void ConfigureDelivery(ScriptHost& host, const SendOptions& options) {
    if (!options.serverHost.empty()) host.Put("ServerAddr", options.serverHost);
    if (!options.serverPort.empty()) host.Put("ServerPort", options.serverPort);
    if (!options.timeout.empty()) host.Put("Timeout", options.timeout);
    if (!options.user.empty()) {
        host.Put("UserName", options.user);
        host.Put("Password", options.auth == "xoauth2"
                                 ? Secret("QUILLPOST_OAUTH_TOKEN", "Access token for " + options.user + ": ")
                                 : Secret("QUILLPOST_PASSWORD", "Password for " + options.user + ": "));
        PutMechanism(host, options.auth);
    }
    if (options.proxyProtocol >= 0) UseProxy(host, options);
    UseTls(host, options);
}

void UseDkim(ScriptHost& host, const std::string& settingsFile) {
    RefuseExposedSecrets(settingsFile);
    host.CallLong("AddHeader", {"X-DK-File", settingsFile});
}

int Deliver(ScriptHost& host, IDispatch* mail, const SendOptions& options) {
    ConfigureDelivery(host, options);
    if (options.queue || options.pickup) {
        const bool handedOn = options.queue ? host.CallLong("SendMailToQueue") == 0
                              : options.pickup->empty() ? host.CallLong("SaveMailEx") == 0
                                                        : host.CallLong("SaveMailEx", {*options.pickup}) == 0;
        if (handedOn) return kExitOk;
        std::cerr << (options.queue ? "quillpost: the queue service did not take the message\n"
                                    : "quillpost: the message could not be written to the pickup folder\n");
        PrintMessage(std::cerr, host.CallText("GetLastErrDescription"));
        return kExitFailed;
    }
    // Without a server every recipient domain goes to its own exchangers; a failure names each
    // domain that refused, and what the others took is said too.
    const bool direct = options.serverHost.empty();
    if (direct) AddSpecialFlag(host, kPerDomainDeliveryFlag);
    const LogFile log(host, options.logFile);
    SessionLog session(log.path(), options.verbose ? &std::cerr : nullptr);
    const bool terminal = !options.quiet && isatty(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    std::optional<FailureRecorder::Failure> failure;
    int64_t size = 0;
    if (terminal) {
        failure = SendWithMeter(host, mail, !options.user.empty(), !options.verbose, size);
    } else if (host.CallLong("SendMail") != 0) {
        failure = FailureRecorder::Failure{host.CallLong("GetLastError"), host.CallText("GetLastErrDescription")};
    }
    session.Finish();
    int status = kExitOk;
    if (failure) {
        const SendOptions::Tls tls = ChosenTls(options);
        const uint32_t timeout = options.timeout.empty() ? 60 : static_cast<uint32_t>(std::stoul(options.timeout));
        ReportFailure(failure->code, failure->description,
                      {session, tls == SendOptions::Tls::kStartTls, timeout, std::chrono::steady_clock::now() - started});
        status = kExitFailed;
    } else if (terminal) {
        PrintSuccess(session, size);
    }
    if (status != kExitOk && direct) {
        std::string delivered = host.GetText("DeliveredRecipients");
        if (!delivered.empty()) {
            delivered.pop_back();
            for (size_t at = delivered.find(';'); at != std::string::npos; at = delivered.find(';', at))
                delivered.replace(at, 1, ", ");
            std::cerr << "quillpost: delivered to " << delivered << "\n";
        }
    }
    return status;
}

}  // namespace quillpost::cli
