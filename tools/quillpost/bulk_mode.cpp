#include "tools/quillpost/bulk_mode.h"

#include "tools/quillpost/cli_error.h"
#include "platform/text/text_util.h"
#include "security/signing_settings.h"
#include "tools/quillpost/csv_table.h"
#include "tools/quillpost/dmarc_alignment.h"
#include "tools/quillpost/domain_pacer.h"
#include "tools/quillpost/result_printer.h"
#include "tools/quillpost/script_host.h"
#include "tools/quillpost/send_mode.h"
#include "tools/quillpost/send_options.h"

#include <quillpost/quillpost.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

namespace quillpost::cli {
namespace {

constexpr const char* kUsage =
    "usage: quillpost bulk --from ADDR --subject TEMPLATE --body-file TEMPLATE [SEND OPTIONS]\n"
    "                      [--threads N] [--keep-connection] [--unsubscribe URL [--unsubscribe-mailto ADDR]]\n"
    "                      [--verp ADDR] [--per-domain-concurrency N] [--per-domain-rate N/s]\n"
    "                      [--backoff SECONDS] [--quiet] FILE.csv\n"
    "       quillpost bulk --eml DIR [--from ADDR] [--threads N] [--quiet]\n"
    "CSV mode sends one message per row: the first row names the columns, the column \"email\" is\n"
    "the recipient, and {column} in the subject, the body, --header values and the unsubscribe\n"
    "templates is replaced by the row's value. It takes these options of send: --server --port\n"
    "--from --subject --body --body-file --html --header --charset --tls --cafile --insecure --user\n"
    "--auth --timeout --dkim --log (and @FILE values as send takes them). Without --server each row\n"
    "goes to its recipient's mail exchangers.\n"
    "--eml sends every .eml file of DIR as it is to the mail exchangers of its recipients (To, Cc,\n"
    "Bcc), without TLS, login or signing; the sender is the file's From unless --from is given.\n"
    "--threads N   at most N connections at once (default 5)\n"
    "--keep-connection\n"
    "              each connection carries message after message (RSET between them) instead\n"
    "              of one connection per message; CSV mode only\n"
    "--unsubscribe URL\n"
    "              List-Unsubscribe with this https URL template (values percent-encoded) and\n"
    "              List-Unsubscribe-Post: List-Unsubscribe=One-Click (RFC 8058); needs --dkim, whose\n"
    "              signature covers both headers\n"
    "--unsubscribe-mailto ADDR\n"
    "              a mailto: address template beside the URL in List-Unsubscribe\n"
    "--verp ADDR   each message's envelope sender is ADDR with the recipient in its local part\n"
    "              (bounces+LOCAL=DOMAIN@example.com), so every bounce names its recipient\n"
    "Without --server each receiving domain is paced:\n"
    "--per-domain-concurrency N\n"
    "              at most N connections to one domain at once (default 5), idle kept ones included\n"
    "--per-domain-rate N/s\n"
    "              at most N messages a second to one domain (default: no bound)\n"
    "--backoff SECONDS\n"
    "              after a 4xx reply a domain gets half its rate (the measured one without\n"
    "              --per-domain-rate) for SECONDS (default 60), and the refused row one more\n"
    "              attempt after them\n"
    "--quiet       no progress line\n"
    "Exit status: 0 every message was accepted, 2 usage error, 3 at least one was not.\n";

// The SpecialFlags bit that lets a FastSender worker keep its connection for the next job.
constexpr int32_t kKeepConnection = 0x00100000;

// The options of send that a CSV list takes, with a value or as a flag.
constexpr std::string_view kSendValueOptions[] = {"--server", "--port", "--from", "--subject", "--body",
                                                  "--body-file", "--header", "--charset", "--tls", "--cafile",
                                                  "--user", "--auth", "--timeout", "--dkim", "--log"};
constexpr std::string_view kSendFlags[] = {"--html", "--insecure"};

struct BulkOptions {
    SendOptions message;  // the sender, the templates, delivery and signing, as send reads them
    std::vector<std::string> sendArguments;
    std::string emlFolder;
    std::string csvFile;
    std::string unsubscribeUrl;
    std::string unsubscribeMailto;
    std::string verp;
    int32_t threads = 5;
    PacingOptions pacing;
    bool pacingGiven = false;
    bool keepConnection = false;
    bool quiet = false;
};

std::string ReadWhole(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(std::string("cannot read the ") + what + " '" + path + "'");
    std::ostringstream text;
    // For an empty file this insertion sets the failbit of text, which does no harm: str() still
    // returns the empty string.
    text << in.rdbuf();
    return text.str();
}

// Accepts a value only if stoi consumed it to the last character: "12x" gives used 2 against size
// 3 and is refused. An exception, for no digits or an overflow, resets used to 0, which cannot
// match a non-empty value; the empty value would match and therefore has its own test.
int32_t Number(const std::string& option, const std::string& value, int32_t low, int32_t high) {
    size_t used = 0;
    int32_t number = 0;
    try {
        number = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != value.size() || value.empty() || number < low || number > high)
        throw UsageError(option + " takes a number from " + std::to_string(low) + " to " + std::to_string(high));
    return number;
}

// "10/s" or "10": messages a second, more than 0.
double Rate(const std::string& value) {
    const std::string number = value.ends_with("/s") ? value.substr(0, value.size() - 2) : value;
    size_t used = 0;
    double rate = 0;
    try {
        rate = std::stod(number, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (number.empty() || used != number.size() || !(rate > 0) || rate > 1e6)
        throw UsageError("--per-domain-rate takes messages a second such as 10/s, got '" + value + "'");
    return rate;
}

template <size_t N>
bool Among(const std::string_view (&names)[N], std::string_view name) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::optional<BulkOptions> Parse(const std::vector<std::string>& arguments) {
    BulkOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        const std::string name = option.substr(0, option.find('='));
        if (option == "--help" || option == "-h") return std::nullopt;
        if (option == "--quiet") {
            options.quiet = true;
            continue;
        }
        if (option == "--keep-connection") {
            options.keepConnection = true;
            continue;
        }
        if (!option.starts_with("--")) {
            if (!options.csvFile.empty()) throw UsageError("bulk takes one CSV file");
            options.csvFile = option;
            continue;
        }
        if (Among(kSendFlags, name)) {
            options.sendArguments.push_back(option);
            continue;
        }
        if (Among(kSendValueOptions, name)) {
            options.sendArguments.push_back(option);
            if (name == option) {
                if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
                options.sendArguments.push_back(arguments[++i]);
            }
            continue;
        }
        if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
        const std::string& value = arguments[++i];
        if (option == "--threads") {
            options.threads = Number("--threads", value, 1, 1000);
        } else if (option == "--eml") {
            options.emlFolder = value;
        } else if (option == "--unsubscribe") {
            options.unsubscribeUrl = value;
        } else if (option == "--unsubscribe-mailto") {
            options.unsubscribeMailto = value;
        } else if (option == "--verp") {
            options.verp = value;
        } else if (option == "--per-domain-concurrency") {
            options.pacing.concurrency = Number(option, value, 1, 1000);
            options.pacingGiven = true;
        } else if (option == "--per-domain-rate") {
            options.pacing.rate = Rate(value);
            options.pacingGiven = true;
        } else if (option == "--backoff") {
            options.pacing.backoff = std::chrono::seconds(Number(option, value, 1, 86400));
            options.pacingGiven = true;
        } else {
            throw UsageError("unknown bulk option " + option + " (quillpost bulk --help)");
        }
    }
    options.message = ParseSendOptions(options.sendArguments, false);
    if (!options.emlFolder.empty()) {
        if (!options.csvFile.empty() || !options.message.serverHost.empty())
            throw UsageError("--eml takes neither a CSV file nor --server: it delivers to the recipients' exchangers");
        if (options.keepConnection)
            throw UsageError("--keep-connection is for a CSV list: --eml sends each file to its own exchangers");
        // A message file goes as it is: the only send option that applies is its sender.
        for (const std::string& given : options.sendArguments)
            if (given.starts_with("--") && given.substr(0, given.find('=')) != "--from")
                throw UsageError(given.substr(0, given.find('=')) +
                                 " is for a CSV list: --eml sends each file as it is, without TLS, login or signing");
        if (!options.unsubscribeUrl.empty() || !options.verp.empty())
            throw UsageError("--unsubscribe and --verp are for a CSV list");
        if (options.pacingGiven)
            throw UsageError("--per-domain-concurrency, --per-domain-rate and --backoff are for a CSV list without --server");
        return options;
    }
    if (options.csvFile.empty()) throw UsageError("bulk needs a CSV file or --eml DIR");
    if (options.pacingGiven && !options.message.serverHost.empty())
        throw UsageError("--per-domain-concurrency, --per-domain-rate and --backoff pace the receiving domains: "
                         "with --server every message goes to that one server");
    options.pacing.totalInTransit = static_cast<size_t>(options.threads);
    // A bulk job's TLS follows the port (465 from the first byte, 25 and 587 STARTTLS): on another
    // port --tls auto means none, which is refused where a password would then cross in clear.
    const std::string& port = options.message.serverPort;
    if (options.message.tls == SendOptions::Tls::kAuto && !port.empty() && port != "25" && port != "465" && port != "587") {
        if (!options.message.user.empty())
            throw UsageError("bulk: port " + port + " with --user needs --tls implicit or --tls off (a bulk job " +
                             "speaks STARTTLS on ports 25 and 587 only)");
        options.message.tls = SendOptions::Tls::kOff;
    }
    if (options.message.from.empty() || !options.message.body)
        throw UsageError("CSV mode needs --from and --body-file (or --body)");
    if (!options.unsubscribeMailto.empty() && options.unsubscribeUrl.empty())
        throw UsageError("--unsubscribe-mailto goes beside --unsubscribe URL");
    if (!options.unsubscribeUrl.empty()) {
        // RFC 8058 3.1: the one-click URI is https, and a signature must cover the headers.
        if (!ToLowerAscii(options.unsubscribeUrl).starts_with("https://"))
            throw UsageError("--unsubscribe needs an https:// URL (RFC 8058), got '" + options.unsubscribeUrl + "'");
        if (options.message.dkimSettings.empty())
            throw UsageError("--unsubscribe needs --dkim: RFC 8058 asks for a DKIM signature over List-Unsubscribe");
    }
    return options;
}

// Counts the reports and keeps every failure; draws one progress line on a terminal.
class BulkMeter final : public FastSenderEventsSink {
public:
    explicit BulkMeter(bool draw) : draw_(draw), started_(std::chrono::steady_clock::now()) {}

    // Rows paced per domain end through the pacer, which may queue a refused one again.
    // Set before the first row is queued, and kept to the end, as the workers read it.
    void Pace(std::unique_ptr<DomainPacer> pacer) { pacer_ = std::move(pacer); }

    HRESULT OnSent(int32_t lRet, BSTR ErrDesc, int32_t nKey, BSTR, BSTR, BSTR Recipients) override {
        const std::string description = Utf8FromWide(std::u16string_view(ErrDesc ? ErrDesc : u""));
        if (pacer_ && !pacer_->Ended(static_cast<size_t>(nKey), lRet != 0 && IsTemporaryRefusal(description)))
            return S_OK;
        const std::lock_guard lock(mutex_);
        if (lRet == 0) {
            ++sent_;
        } else {
            failures_[nKey] = "stage " + std::to_string(lRet) + ", " +
                              Utf8FromWide(std::u16string_view(Recipients ? Recipients : u"")) + ": " + description;
        }
        Draw(false);
        done_.notify_all();
        return S_OK;
    }

    // A job that could not be queued at all.
    void NotQueued(int32_t key, const std::string& why) {
        if (pacer_) pacer_->Ended(static_cast<size_t>(key), false);
        const std::lock_guard lock(mutex_);
        failures_[key] = why;
    }

    // Each job must end up in sent_ or under its own key in failures_, or the sum never reaches
    // jobs and the wait does not end. With no jobs the condition holds at once. The forced Draw
    // shows the final counts, which the rate limit may have held back.
    void WaitForAll(size_t jobs) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return sent_ + failures_.size() >= jobs; });
        Draw(true);
        if (draw_) std::cerr << "\n";
    }

    size_t Sent() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }
    std::map<int32_t, std::string> Failures() {
        // The map is copied under the lock, so the caller can walk its copy without holding the
        // mutex.
        const std::lock_guard lock(mutex_);
        return failures_;
    }
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

private:
    // The caller must hold mutex_: the counters are read here without locking, and a second lock
    // of this non-recursive mutex by the same thread would be an error.
    void Draw(bool force) {
        if (!draw_) return;
        const auto now = std::chrono::steady_clock::now();
        // At most one redraw per 100 ms, so that a fast run does not spend its time, with the
        // mutex held, writing to the terminal.
        if (!force && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
        lastDrawn_ = now;
        // The lower bound of a millisecond keeps the division below away from zero. With 50 sent
        // and 2 failed after 4 seconds the line reads "50 done, 2 failed, 13/s".
        const double seconds = std::max(Seconds(), 1e-3);
        char line[128];
        // The leading carriage return makes each line overwrite the one before; WaitForAll adds
        // the final line feed.
        std::snprintf(line, sizeof line, "\r%zu done, %zu failed, %.0f/s ", sent_, failures_.size(),
                      static_cast<double>(sent_ + failures_.size()) / seconds);
        std::cerr << line << std::flush;
    }

    // A 4xx reply of the server, which the engine's texts give as "Server says: 4..".
    static bool IsTemporaryRefusal(const std::string& text) {
        constexpr std::string_view kSays = "Server says: ";
        for (size_t at = text.find(kSays); at != std::string::npos; at = text.find(kSays, at + 1)) {
            const std::string_view code = std::string_view(text).substr(at + kSays.size(), 3);
            if (code.size() == 3 && code[0] == '4' && std::isdigit(static_cast<unsigned char>(code[1])) &&
                std::isdigit(static_cast<unsigned char>(code[2])))
                return true;
        }
        return false;
    }

    std::unique_ptr<DomainPacer> pacer_;
    const bool draw_;
    const std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::mutex mutex_;
    std::condition_variable done_;
    size_t sent_ = 0;
    // Keyed by job, so the report comes out in key order, not in the order in which the failures
    // happened. Two jobs with the same key would count as one and upset WaitForAll.
    std::map<int32_t, std::string> failures_;
};

void Advise(IFastSender* sender, BulkMeter* meter) {
    void* found = nullptr;
    if (Failed(sender->QueryInterface(IID_IConnectionPointContainer, &found)))
        throw AutomationError("the FastSender object has no events");
    // Attach takes over the reference that QueryInterface has already added, so the container is
    // released once on every way out.
    const auto container = ComPtr<IConnectionPointContainer>::Attach(static_cast<IConnectionPointContainer*>(found));
    ComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    if (Failed(container->FindConnectionPoint(_IFastSenderEvents::kIid, point.Out())) ||
        Failed(point->Advise(meter, &cookie)))
        throw AutomationError("cannot listen to the FastSender's events");
}

// Takes the property setter as a member pointer, so that the conversion from UTF-8 is written
// once. The temporary BSTR lives until the call has returned.
void Put(IMail* mail, HRESULT (IMail::*put)(BSTR), const std::string& utf8) {
    (mail->*put)(BstrFromArgument(utf8).get());
}

void SetHeader(IMail* mail, const std::string& name, const std::string& value) {
    mail->ClearHeaderEx(BstrFromArgument(name).get());
    int32_t added = 1;
    mail->AddHeader(BstrFromArgument(name).get(), BstrFromArgument(value).get(), &added);
}

// A value put into a URL: everything but the unreserved characters (RFC 3986 2.3) as %XX.
std::string PercentEncoded(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

std::string FillUrlTemplate(const std::string& text, const std::map<std::string, std::string>& row) {
    std::map<std::string, std::string> encoded;
    for (const auto& [column, value] : row) encoded[column] = PercentEncoded(value);
    return FillTemplate(text, encoded);
}

bool IsAtomText(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// RFC 5321 4.5.3.1.1 and RFC 5322 3.2.3: at most 64 octets of atoms joined by single dots.
bool IsDotAtomLocalPart(std::string_view local) {
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') return false;
    for (size_t i = 0; i < local.size(); ++i) {
        if (local[i] == '.' ? local[i + 1] == '.' : !IsAtomText(local[i])) return false;
    }
    return true;
}

// bounces@example.com for ann@example.org: bounces+ann=example.org@example.com. The reader splits at
// the last "=", so "+" and "=" in the recipient need no encoding.
std::optional<std::string> VerpSender(const std::string& verp, const std::string& recipient) {
    const size_t at = verp.rfind('@');
    const size_t recipientAt = recipient.rfind('@');
    if (at == std::string::npos || recipientAt == std::string::npos) return std::nullopt;
    const std::string local =
        verp.substr(0, at) + "+" + recipient.substr(0, recipientAt) + "=" + recipient.substr(recipientAt + 1);
    if (!IsDotAtomLocalPart(local)) return std::nullopt;
    return local + verp.substr(at);
}

// The settings a CSV list is signed with: DKIM (for the unsubscribe headers), a signing domain that
// aligns with the From (DMARC), and no secret other users can read.
void CheckSigning(const BulkOptions& options) {
    SigningSettings settings;
    if (ReadSigningSettings(options.message.dkimSettings, settings) != 0)
        throw UsageError("--dkim: cannot read the settings file " + options.message.dkimSettings);
    if (!options.unsubscribeUrl.empty() && !settings.dkimWanted)
        throw UsageError("--unsubscribe needs DKIMSupport: yes in " + options.message.dkimSettings +
                         ": the DKIM signature must cover List-Unsubscribe (RFC 8058)");
    if (const auto problem = AlignmentProblem(options.message.from, settings.domain)) throw UsageError("--dkim: " + *problem);
}

// Everything the rows share: the sender, delivery, signing, the one-click header.
void PrepareTemplate(IMail* mail, const BulkOptions& options) {
    void* found = nullptr;
    if (Failed(mail->QueryInterface(IID_IDispatch, &found))) throw AutomationError("the Mail object has no dispatch interface");
    const auto dispatch = ComPtr<IDispatch>::Attach(static_cast<IDispatch*>(found));
    ScriptHost host(dispatch.get());
    const SendOptions& message = options.message;
    host.Put("Charset", message.charset);
    host.Put("FromAddr", message.from);
    host.Put("BodyFormat", message.html ? "1" : "0");
    if (!message.logFile.empty()) host.Put("LogFileName", message.logFile);
    ConfigureDelivery(host, message);
    if (options.keepConnection)
        host.Put("SpecialFlags", std::to_string(std::stol(host.GetText("SpecialFlags")) | kKeepConnection));
    if (!message.dkimSettings.empty()) {
        CheckSigning(options);
        UseDkim(host, message.dkimSettings);
    }
    if (!options.unsubscribeUrl.empty()) SetHeader(mail, "List-Unsubscribe-Post", "List-Unsubscribe=One-Click");
}

std::string DomainOf(const std::string& address) {
    const size_t at = address.rfind('@');
    return at == std::string::npos ? std::string() : ToLowerAscii(address.substr(at + 1));
}

// The FastSenders the rows go through: the one of the whole list, or, for kept connections to
// paced domains, one per domain with as many workers as the domain may have connections, so that
// its idle kept connections stay within the bound too. A domain's pool stops (QUIT on its kept
// connections) once all its rows have ended.
class SenderPools {
public:
    SenderPools(IFastSender* shared, BulkMeter* meter) : shared_(shared), meter_(meter) {}
    ~SenderPools() {
        for (auto& [domain, pool] : pools_) pool->StopAllThreads();
    }
    SenderPools(const SenderPools&) = delete;
    SenderPools& operator=(const SenderPools&) = delete;

    void PerDomain(int32_t workers) { perDomainWorkers_ = workers; }

    IFastSender* For(const std::string& domain) {
        if (perDomainWorkers_ == 0) return shared_;
        ComPtr<IFastSender>& pool = pools_[domain];
        if (!pool) {
            pool = CreateFastSender();
            if (!pool) throw AutomationError("cannot create a FastSender object");
            pool->put_MaxThreads(perDomainWorkers_);
            Advise(pool.get(), meter_);
        }
        return pool.get();
    }

    void Stop(const std::string& domain) {
        const auto found = pools_.find(domain);
        if (found == pools_.end()) return;
        found->second->StopAllThreads();
        pools_.erase(found);
    }

private:
    IFastSender* shared_;
    BulkMeter* meter_;
    int32_t perDomainWorkers_ = 0;
    std::map<std::string, ComPtr<IFastSender>> pools_;
};

// Queues one message per row, all at once for a server, paced per receiving domain without one;
// returns the number of rows.
size_t QueueCsv(const BulkOptions& options, SenderPools& pools, BulkMeter& meter) {
    const CsvTable table = ParseCsv(ReadWhole(options.csvFile, "CSV file"));
    if (std::find(table.columns.begin(), table.columns.end(), "email") == table.columns.end())
        throw UsageError("the CSV file has no column \"email\"");
    ComPtr<IMail> mail = CreateMail();
    if (!mail) throw AutomationError("cannot create a Mail object");
    PrepareTemplate(mail.get(), options);
    const SendOptions& message = options.message;
    std::vector<bool> queuedBefore(table.rows.size(), false);
    const auto queueRow = [&](size_t r) {
        const auto& row = table.rows[r];
        const std::string& recipient = row.at("email");
        const int32_t key = static_cast<int32_t>(r + 2);  // the file's line for a one-line record
        const bool again = queuedBefore[r];
        queuedBefore[r] = true;
        mail->ClearRecipient();
        int32_t added = 1;
        mail->AddRecipient(BstrFromArgument("").get(), BstrFromArgument(recipient).get(), 0, &added);
        Put(mail.get(), &IMail::put_Subject, FillTemplate(message.subject, row));
        Put(mail.get(), &IMail::put_BodyText, FillTemplate(*message.body, row));
        for (const auto& [name, value] : message.headers) SetHeader(mail.get(), name, FillTemplate(value, row));
        if (!options.unsubscribeUrl.empty()) {
            std::string field = "<" + FillUrlTemplate(options.unsubscribeUrl, row) + ">";
            if (!options.unsubscribeMailto.empty())
                field += ", <mailto:" + FillUrlTemplate(options.unsubscribeMailto, row) + ">";
            SetHeader(mail.get(), "List-Unsubscribe", field);
        }
        if (!options.verp.empty()) {
            const std::optional<std::string> verp = VerpSender(options.verp, recipient);
            if (!verp && !again)
                std::cerr << "quillpost: warning: row " << key << ": " << recipient
                          << " does not fit a VERP address; its bounces go to " << options.verp << "\n";
            Put(mail.get(), &IMail::put_ReturnPath, verp.value_or(options.verp));
        }
        int32_t queued = 1;
        if (added != 0) {
            meter.NotQueued(key, "not an address: '" + recipient + "'");
        } else if (Failed(pools.For(DomainOf(recipient))->Send(mail.get(), key, nullptr, &queued)) || queued != 0) {
            meter.NotQueued(key, "the message could not be built");
        }
    };
    if (!message.serverHost.empty()) {
        for (size_t r = 0; r < table.rows.size(); ++r) queueRow(r);
        return table.rows.size();
    }
    auto owned = std::make_unique<DomainPacer>(options.pacing);
    DomainPacer& pacer = *owned;
    for (size_t r = 0; r < table.rows.size(); ++r) pacer.Add(r + 2, DomainOf(table.rows[r].at("email")));
    if (options.keepConnection) pools.PerDomain(std::min(options.pacing.concurrency, options.threads));
    meter.Pace(std::move(owned));
    while (const std::optional<size_t> key = pacer.Next()) {
        for (const std::string& domain : pacer.FinishedDomains()) pools.Stop(domain);
        queueRow(*key - 2);
    }
    return table.rows.size();
}

size_t QueueEmlFiles(const BulkOptions& options, IFastSender* sender, BulkMeter& meter,
                     std::vector<std::string>& files) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(options.emlFolder, error))
        if (entry.is_regular_file() && entry.path().extension() == ".eml") files.push_back(entry.path().string());
    if (error) throw UsageError("cannot read the folder '" + options.emlFolder + "': " + error.message());
    std::sort(files.begin(), files.end());
    ComPtr<IMail> reader = CreateMail();
    if (!reader) throw AutomationError("cannot create a Mail object");
    for (size_t i = 0; i < files.size(); ++i) {
        const int32_t key = static_cast<int32_t>(i);
        const Bstr file = BstrFromArgument(files[i]);
        int32_t loaded = 1;
        reader->LoadMessage(file.get(), &loaded);
        Bstr recipients, fileSender;
        reader->GetAllRecipients(recipients.Out());
        reader->GetSenderAddr(fileSender.Out());
        const Bstr from = options.message.from.empty() ? fileSender : BstrFromArgument(options.message.from);
        int32_t queued = 1;
        if (loaded != 0 || recipients.View().empty()) {
            meter.NotQueued(key, "no recipients could be read from it");
        } else if (Failed(sender->SendEmlFile(file.get(), from.get(), recipients.get(), key, nullptr, nullptr, &queued)) ||
                   queued != 0) {
            meter.NotQueued(key, "cannot be read");
        }
    }
    return files.size();
}

}  // namespace

int RunBulk(const std::vector<std::string>& arguments) {
    const std::optional<BulkOptions> options = Parse(arguments);
    if (!options) {
        std::cout << kUsage;
        return kExitOk;
    }
    ComPtr<IFastSender> sender = CreateFastSender();
    if (!sender) throw AutomationError("cannot create a FastSender object");
    sender->put_MaxThreads(options->threads);
    const auto meter = ComPtr<BulkMeter>::Attach(new BulkMeter(!options->quiet && isatty(STDERR_FILENO)));
    Advise(sender.get(), meter.get());

    std::vector<std::string> files;
    size_t jobs = 0;
    {
        SenderPools pools(sender.get(), meter.get());
        try {
            jobs = options->emlFolder.empty() ? QueueCsv(*options, pools, *meter.get())
                                              : QueueEmlFiles(*options, sender.get(), *meter.get(), files);
        } catch (...) {
            sender->StopAllThreads();
            throw;
        }
        meter->WaitForAll(jobs);
    }
    sender->StopAllThreads();

    const auto failures = meter->Failures();
    for (const auto& [key, text] : failures) {
        const std::string name = options->emlFolder.empty() ? "row " + std::to_string(key) : files.at(key);
        std::cerr << name << ": ";
        PrintMessage(std::cerr, text);
    }
    std::cout << meter->Sent() << " of " << jobs << " messages accepted, " << failures.size() << " failed\n";
    return failures.empty() ? kExitOk : kExitActionFailed;
}

}  // namespace quillpost::cli
