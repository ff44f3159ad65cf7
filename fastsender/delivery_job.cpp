// What a FastSender worker does with one job. The stages (1 before any connection, 2 connect,
// 3 HELO/EHLO, 5 authentication, 4 MAIL FROM, 6 RCPT TO, 7 DATA) and their texts are the bulk
// sender's own. Replies are judged by the code they begin with; the message is dot-stuffed on its
// way out and goes in pieces of at most 8194 bytes with one progress event per piece. A job
// interrupted by StopAllThreads is never reported; one that finished is reported exactly once.
// Once the end mark is on its way, ClearAllMails no longer reaches the connection: the server's
// reply decides the job. A job with kKeepConnection leaves its connection open for the worker's
// next job to the same route (RSET between jobs, QUIT when idle, before another route, or when the
// worker ends).
#include "fastsender/worker.h"

#include "platform/system/atomic_file.h"
#include "platform/system/error_text.h"
#include "platform/text/international_domain.h"
#include "smtp/domain_routes.h"
#include "smtp/mx_lookup.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace quillpost {
namespace {

constexpr size_t kMostExchangers = 3;
constexpr uint32_t kNoTraceHeader = 0x200;
constexpr uint32_t kDefaultTimeoutMs = 60000;

// The job's Timeout, which bounds the exchanger lookup as it bounds every wait of the engine.
uint32_t JobTimeoutMs(const SendJob& job) {
    return job.timeoutSeconds > 0 ? static_cast<uint32_t>(job.timeoutSeconds) * 1000 : kDefaultTimeoutMs;
}

constexpr std::string_view kEndMark = "\r\n.\r\n";
constexpr uint32_t kKeepConnection = 0x00100000;
// A kept connection's QUIT when the worker ends waits this long at most for the reply.
constexpr uint32_t kClosingQuitMs = 2000;
constexpr std::string_view kServerSays = "Server says: ";
// A worker waits for a server that answers within this long without sleeping (see
// CSmtp::spinWaitUs): a relay on the same machine then serves many workers without waking each
// of them for every reply. Measured against smtp-sink at 20 workers sharing six cores with it,
// 2 ms keeps more of the replies than 1 ms; longer gains nothing.
constexpr uint32_t kReplySpinUs = 2000;

int32_t Count(size_t bytes) {
    return static_cast<int32_t>(std::min<size_t>(bytes, std::numeric_limits<int32_t>::max()));
}

// The non-empty pieces of a list split at any of the separators.
std::vector<std::string_view> Pieces(std::string_view list, std::string_view separators) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find_first_of(separators, start), list.size());
        if (end > start) pieces.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

void Wipe(std::string& secret) {
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

CFastSender::Worker::~Worker() {
    EndKeptConnection();
    CloseConnection();
    Wipe(engine_.password);
    Wipe(engine_.proxyPassword);
}

bool CFastSender::Worker::Stopped() const noexcept {
    return owner_.stopFlag_ != 0 || owner_.stopEpoch_.load(std::memory_order_acquire) != stopEpoch_;
}

void CFastSender::Worker::StopCheck() const {
    if (Stopped()) throw Abandoned{};
}

void CFastSender::Worker::CloseConnection() {
    owner_.PublishConnection(threadId_, -1, clearEpoch_);
    CSmtp::CloseSocket(engine_.socket);
    keptRoute_.clear();
    keptSecrets_.Wipe();
}

void CFastSender::Worker::EndKeptConnection() {
    if (keptRoute_.empty()) return;
    if (engine_.socket.handle.get() >= 0) {
        const uint32_t timeoutMs = std::exchange(engine_.timeoutMs, std::min(engine_.timeoutMs, kClosingQuitMs));
        engine_.terminateFlag = nullptr;
        engine_.Quit();
        engine_.timeoutMs = timeoutMs;
    }
    CloseConnection();
}

// Everything that decides where a connection goes and who it is logged in as.
std::string CFastSender::Worker::RouteOf(const SendJob& job) const {
    std::string route;
    for (const std::string_view part :
         {std::string_view(engine_.serverList), std::string_view(engine_.userName), std::string_view(job.proxyServer),
          std::string_view(job.proxyUser), std::string_view(job.localIp), std::string_view(engine_.computerName)})
        route.append(part).push_back('\0');
    for (const int32_t number : {job.serverPort, job.sslEnabled, job.sslStartTls, job.sslIgnoreCertError, job.authType,
                                 job.proxyPort, job.proxyProtocol})
        route.append(std::to_string(number)).push_back('\0');
    return route;
}

void CFastSender::Worker::SecretsOf(WipedText& secrets) const {
    secrets.Wipe();
    secrets.str().reserve(engine_.password.size() + 1 + engine_.proxyPassword.size());
    secrets.str().append(engine_.password).append(1, '\0').append(engine_.proxyPassword);
}

// After a delivered job, or one the server refused with the session still in its command state: an
// RSET, and the connection stays for the next job if it is answered. A 421 says the server goes.
void CFastSender::Worker::KeepOrClose(bool delivered, const std::string& route) {
    const bool refusal = refused_ && engine_.lastError.starts_with(kServerSays) &&
                         !CSmtp::ReplyCodeIs(std::string_view(engine_.lastError).substr(kServerSays.size()), "421");
    if (!delivered && !refusal) return;
    const std::string keptError = engine_.lastError;
    owner_.PublishConnection(threadId_, -1, clearEpoch_);
    engine_.terminateFlag = &owner_.stopFlag_;
    const bool reset = engine_.Reset();
    engine_.terminateFlag = nullptr;
    engine_.lastError = keptError;
    if (!reset || Stopped()) return;
    keptRoute_ = route;
    SecretsOf(keptSecrets_);
}

void CFastSender::Worker::Run(SendJob& job, uint64_t clearEpoch) {
    stopEpoch_ = owner_.stopEpoch_.load(std::memory_order_acquire);
    clearEpoch_ = clearEpoch;
    if (Stopped()) return;
    SetUp(job);
    int32_t stage = kBeforeConnect;
    std::string text;
    bool delivered = false;
    // The kept connection is this job's to use or to end.
    const std::string keptRoute = std::exchange(keptRoute_, std::string());
    bool keep = false;
    bool connecting = false;
    try {
        if (job.pickupPath.empty()) {
            if (job.serverAddr.empty() && (static_cast<uint32_t>(job.specialFlags) & kPerDomainDeliveryFlag) != 0) {
                // Its transactions go to the domains' exchangers: a kept connection ends with a QUIT first.
                keptRoute_ = keptRoute;
                EndKeptConnection();
                connecting = true;
                delivered = DeliverPerDomain(job, stage, text);
            } else if (ResolveServer(job, text)) {
                connecting = true;
                delivered = DeliverJob(job, keptRoute, stage, text);
                if ((static_cast<uint32_t>(job.specialFlags) & kKeepConnection) != 0) {
                    KeepOrClose(delivered, RouteOf(job));
                    keep = !keptRoute_.empty();
                }
            }
        } else {
            delivered = WritePickupFile(job, text);
        }
    } catch (const Abandoned&) {
    } catch (const std::exception&) {
        text.clear();
    }
    engine_.terminateFlag = nullptr;
    if (!keep) {
        // A job that never came to the connection leaves it with a QUIT.
        if (!connecting) keptRoute_ = keptRoute;
        EndKeptConnection();
        CloseConnection();
    }
    Wipe(engine_.password);
    Wipe(engine_.proxyPassword);
    // A step that failed while the stop was coming failed because of it.
    if (Stopped() && !delivered) return;
    WaitWhilePaused();
    owner_.FireSent(delivered ? 0 : stage, text, job);
}

void CFastSender::Worker::SetUp(const SendJob& job) {
    refused_ = false;
    engine_.logPath = job.logFileName;
    engine_.socket.logPath = job.logFileName;
    engine_.logLevel = job.logLevel;
    engine_.localIp = job.localIp;
    engine_.computerName = owner_.ComputerNameCopy();
    engine_.abortableConnect = 1;
    engine_.spinWaitUs = kReplySpinUs;
    engine_.lastError.clear();
}

bool CFastSender::Worker::ResolveServer(SendJob& job, std::string& text) {
    engine_.serverList.clear();
    const std::vector<std::string_view> recipients = Pieces(job.recipients, ";");
    if (recipients.empty()) {
        text = "no recipient email address specified";
        return false;
    }
    engine_.proxyServer = job.proxyServer;
    engine_.proxyUser = job.proxyUser;
    engine_.proxyPassword = job.proxyPassword.str();
    engine_.proxyPort = job.proxyPort;
    engine_.proxyProtocol = job.proxyProtocol;
    if (!job.serverAddr.empty()) {
        engine_.serverList = job.serverAddr;
        engine_.directDelivery = 0;
        return true;
    }
    // A recipient's exchanger never gets the sender's credentials.
    engine_.directDelivery = 1;
    Wipe(job.userName);
    job.password.Wipe();
    const std::string address(recipients.front());
    std::vector<std::string> hosts;
    uint32_t error = 0;
    if (!QueryMx(address, hosts, error, &owner_.stopFlag_, JobTimeoutMs(job))) {
        StopCheck();
        text = "Error with dns lookup: " + address + NativeErrorText(static_cast<int32_t>(error), "[QueryServer]");
        return false;
    }
    hosts.resize(std::min(hosts.size(), kMostExchangers));
    for (const std::string& host : hosts) engine_.serverList += (engine_.serverList.empty() ? "" : ";") + host;
    return true;
}

bool CFastSender::Worker::DeliverJob(SendJob& job, const std::string& keptRoute, int32_t& stage, std::string& text) {
    std::optional<ExchangerConnection> connection;
    engine_.userName = job.userName;
    engine_.password = job.password.str();
    engine_.authType = job.authType;
    engine_.port = job.serverPort;
    engine_.wrapAddresses = job.wrapEmailAddr;
    engine_.startTls = job.sslStartTls;
    engine_.ignoreCertError = job.sslIgnoreCertError;
    engine_.timeoutMs = JobTimeoutMs(job);
    engine_.dsnFlags = static_cast<uint32_t>(job.deliveryNotification);
    engine_.specialFlags = static_cast<uint32_t>(job.specialFlags);
    engine_.terminateFlag = &owner_.stopFlag_;
    // A failed step carries its text and the engine's reason; one failed by the stop is abandoned.
    const auto fail = [&](std::string_view what) {
        StopCheck();
        text = std::string(what) + engine_.lastError;
        return false;
    };

    // A job's text is built already: 8-bit bytes go as they are, with BODY=8BITMIME where offered.
    std::vector<std::string> recipients;
    for (const std::string_view recipient : Pieces(job.recipients, ",;")) recipients.emplace_back(recipient);
    engine_.internationalEnvelope = CSmtp::NeedsSmtpUtf8(job.senderAddr, recipients);
    engine_.eightBitText = job.content && !IsAsciiText(*job.content);

    StopCheck();
    stage = kConnect;
    const bool keep = (static_cast<uint32_t>(job.specialFlags) & kKeepConnection) != 0;
    WipedText secrets;
    SecretsOf(secrets);
    const bool reuse = keep && !keptRoute.empty() && keptRoute == RouteOf(job) && keptSecrets_.str() == secrets.str() &&
                       engine_.socket.handle.get() >= 0;
    if (reuse) {
        owner_.PublishConnection(threadId_, engine_.socket.handle.get(), clearEpoch_);
    } else {
        // Another route, or a job that does not keep it: the kept connection ends with a QUIT.
        keptRoute_ = keptRoute;
        EndKeptConnection();
        if (job.sslEnabled != 0) {
            engine_.EnableSsl();
        } else {
            engine_.DisableSsl();
        }
        StopCheck();
        if (!ConnectJob(connection)) return fail("Error with connecting server;");
        owner_.PublishConnection(threadId_, engine_.socket.handle.get(), clearEpoch_);
        Event([&] { owner_.FireConnected(job); });
        stage = kHello;
        if (!engine_.SayHello()) return fail("Error with sending HELO/EHLO;");
        stage = kAuthentication;
        StopCheck();
        if (!engine_.userName.empty() && !engine_.password.empty()) {
            if (!engine_.Authenticate()) return fail("Error with user authentication;");
            Event([&] { owner_.FireAuthenticated(job); });
        }
    }
    stage = kSender;
    StopCheck();
    const bool pipelined = engine_.Pipelining();
    if (pipelined) {
        if (!SendPipelinedEnvelope(job, keep, stage, text)) return false;
    } else {
        if (!engine_.MailFrom(job.senderAddr)) {
            refused_ = engine_.lastError.starts_with(kServerSays);
            return fail("Error with sending sender;");
        }
        stage = kRecipients;
        for (const std::string_view recipient : Pieces(job.recipients, ",;")) {
            StopCheck();
            if (!engine_.RcptTo(std::string(recipient))) {
                refused_ = engine_.lastError.starts_with(kServerSays);
                return fail("Error with sending recipients;");
            }
        }
    }
    if (job.content) {
        stage = kData;
        StopCheck();
        if (!SendMessage(job, text, pipelined)) return false;
    }
    text = engine_.currentHost;
    if (keep) return true;
    // QUIT closes the socket on "221": it is withdrawn from ClearAllMails first.
    owner_.PublishConnection(threadId_, -1, clearEpoch_);
    engine_.Quit();
    return true;
}

// MAIL FROM, the RCPT TOs and, for a job with a message, DATA as one group; the failed step is
// reported with the stage and text of the single steps.
bool CFastSender::Worker::SendPipelinedEnvelope(const SendJob& job, bool keep, int32_t& stage, std::string& text) {
    std::vector<std::string> recipients;
    for (const std::string_view recipient : Pieces(job.recipients, ",;")) recipients.emplace_back(recipient);
    StopCheck();
    const auto fail = [&](int32_t failedStage, std::string_view what) {
        stage = failedStage;
        StopCheck();
        text = std::string(what) + engine_.lastError;
        return false;
    };
    switch (engine_.SendEnvelopeGroup(job.senderAddr, recipients, job.content.has_value(), keep)) {
        case CSmtp::GroupFailure::kSender: return fail(kSender, "Error with sending sender;");
        case CSmtp::GroupFailure::kRecipient: return fail(kRecipients, "Error with sending recipients;");
        case CSmtp::GroupFailure::kData:
            return fail(kData, engine_.lastError.starts_with("Server says: ") ? "Error with sending data;"
                                                                              : "Error with sending data; ");
        case CSmtp::GroupFailure::kNone: break;
    }
    return true;
}

// DATA (unless a pipelined group has had its 354), the message in pieces, the final reply. The counts are of the text with the end mark, as
// the receiver sees it before un-stuffing.
bool CFastSender::Worker::SendMessage(const SendJob& job, std::string& text, bool dataOpen) {
    const auto fail = [&](std::string_view what) {
        StopCheck();
        text = std::string(what) + engine_.lastError;
        return false;
    };
    std::string message = *job.content;
    if ((static_cast<uint32_t>(job.specialFlags) & kNoTraceHeader) == 0) engine_.InsertReceivedHeader(message);

    std::string reply;
    if (!dataOpen) {
        if (!engine_.SendCommand("DATA\r\n")) return fail("Error with sending data; socket error - DATA cmd");
        if (!engine_.ReadReply(reply, "\r\n")) return fail("Error with sending data; socket error - DATA cmd recv");
        engine_.lastError = "Server says: " + reply;
        if (!CSmtp::ReplyCodeIs(reply, "354")) {
            refused_ = true;
            return fail("Error with sending data;");
        }
    }
    engine_.lastError.clear();

    const size_t total = message.size() + kEndMark.size();
    StopCheck();
    Event([&] { owner_.FireSending(0, Count(total), job); });
    const auto progress = [&](size_t sent) {
        StopCheck();
        Event([&] { owner_.FireSending(Count(sent), Count(total), job); });
    };
    // Past the end mark the server's reply decides: ClearAllMails must not cut it off.
    const auto withdraw = [&] { owner_.PublishConnection(threadId_, -1, clearEpoch_); };
    if (!engine_.StreamData(message, progress, withdraw))
        return fail("Error with sending data; socket error - DATA stream");

    StopCheck();
    if (!engine_.ReadDataReply(reply)) return fail("Error with sending data;");
    engine_.lastError = "Server says: " + reply;
    if (!CSmtp::ReplyCodeIs(reply, "250")) {
        refused_ = true;
        return fail("Error with sending data;");
    }
    // Delivered: from here on the job is reported whatever else happens.
    engine_.terminateFlag = nullptr;
    owner_.FireSending(Count(total), Count(total), job);
    return true;
}

// The recipients in an x-receiver line, then the message as it is. An address with a line break
// would start a header of its own, so such a job is refused.
bool CFastSender::Worker::WritePickupFile(const SendJob& job, std::string& text) {
    const auto fail = [&](uint32_t error) {
        text = "Error with Save " + job.pickupPath + ": " + NativeErrorText(static_cast<int32_t>(error), "[SendByPickup]");
        return false;
    };
    if (job.recipients.find_first_of("\r\n") != std::string::npos) return fail(win_error::kInvalidParameter);
    std::string file = "x-receiver: ";
    bool first = true;
    for (const std::string_view address : Pieces(job.recipients, ";")) {
        if (!first) file += ",\r\n\t";
        file += address;
        first = false;
    }
    if (!first) file += "\r\n";
    file += job.content.value_or(std::string());
    std::string path;
    if (const uint32_t error = WriteNewFileAtomically(job.pickupPath, ".eml", file, &path); error != 0)
        return fail(error);
    text = path;
    return true;
}

void CFastSender::Worker::WaitWhilePaused() {
    std::unique_lock lock(owner_.pauseMutex_);
    owner_.pauseChanged_.wait(lock, [&] { return owner_.pauseFlag_ == 0 || Stopped(); });
}

}  // namespace quillpost
