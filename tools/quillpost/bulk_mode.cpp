#include "tools/quillpost/bulk_mode.h"

#include "tools/quillpost/cli_error.h"
#include "tools/quillpost/csv_table.h"
#include "tools/quillpost/result_printer.h"
#include "tools/quillpost/script_host.h"

#include <quillpost/quillpost.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

namespace quillpost::cli {
namespace {

constexpr const char* kUsage =
    "usage: quillpost bulk --server HOST[:PORT] --from ADDR --subject TEMPLATE --body-file TEMPLATE\n"
    "                      [--threads N] [--keep-connection] [--quiet] FILE.csv\n"
    "       quillpost bulk --eml DIR [--from ADDR] [--threads N] [--quiet]\n"
    "CSV mode sends one message per row: the first row names the columns, the column \"email\" is\n"
    "the recipient, and {column} in the subject and the body is replaced by the row's value.\n"
    "--eml sends every .eml file of DIR to the mail exchangers of its recipients (To, Cc, Bcc);\n"
    "the sender is the file's From unless --from is given.\n"
    "--threads N   at most N connections at once (default 5)\n"
    "--keep-connection\n"
    "              each connection carries message after message (RSET between them) instead\n"
    "              of one connection per message; CSV mode only\n"
    "--quiet       no progress line\n"
    "Exit status: 0 every message was accepted, 2 usage error, 3 at least one was not.\n";

// The SpecialFlags bit that lets a FastSender worker keep its connection for the next job.
constexpr int32_t kKeepConnection = 0x00100000;

struct BulkOptions {
    std::string server;
    int32_t port = 0;
    std::string from;
    std::string subject;
    std::string bodyFile;
    std::string emlFolder;
    std::string csvFile;
    int32_t threads = 5;
    bool keepConnection = false;
    bool quiet = false;
};

std::string ReadWhole(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError(std::string("cannot read the ") + what + " '" + path + "'");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

std::optional<BulkOptions> Parse(const std::vector<std::string>& arguments) {
    BulkOptions options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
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
        if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
        const std::string& value = arguments[++i];
        if (option == "--server") {
            options.server = value;
            if (const size_t colon = value.rfind(':'); colon != std::string::npos && value.find(':') == colon) {
                options.server = value.substr(0, colon);
                options.port = Number("--server's port", value.substr(colon + 1), 1, 65535);
            }
            if (options.server.empty()) throw UsageError("--server needs a host name");
        } else if (option == "--from") {
            options.from = value;
        } else if (option == "--subject") {
            options.subject = value;
        } else if (option == "--body-file") {
            options.bodyFile = value;
        } else if (option == "--threads") {
            options.threads = Number("--threads", value, 1, 1000);
        } else if (option == "--eml") {
            options.emlFolder = value;
        } else {
            throw UsageError("unknown bulk option " + option + " (quillpost bulk --help)");
        }
    }
    if (options.emlFolder.empty()) {
        if (options.csvFile.empty()) throw UsageError("bulk needs a CSV file or --eml DIR");
        if (options.server.empty() || options.from.empty() || options.bodyFile.empty())
            throw UsageError("CSV mode needs --server, --from and --body-file");
    } else if (!options.csvFile.empty() || !options.server.empty()) {
        throw UsageError("--eml takes neither a CSV file nor --server: it delivers to the recipients' exchangers");
    } else if (options.keepConnection) {
        throw UsageError("--keep-connection is for a CSV list: --eml sends each file to its own exchangers");
    }
    return options;
}

// Counts the reports and keeps every failure; draws one progress line on a terminal.
class BulkMeter final : public FastSenderEventsSink {
public:
    explicit BulkMeter(bool draw) : draw_(draw), started_(std::chrono::steady_clock::now()) {}

    HRESULT OnSent(int32_t lRet, BSTR ErrDesc, int32_t nKey, BSTR, BSTR, BSTR Recipients) override {
        const std::lock_guard lock(mutex_);
        if (lRet == 0) {
            ++sent_;
        } else {
            failures_[nKey] = "stage " + std::to_string(lRet) + ", " +
                              Utf8FromWide(std::u16string_view(Recipients ? Recipients : u"")) + ": " +
                              Utf8FromWide(std::u16string_view(ErrDesc ? ErrDesc : u""));
        }
        Draw(false);
        done_.notify_all();
        return S_OK;
    }

    // A job that could not be queued at all.
    void NotQueued(int32_t key, const std::string& why) {
        const std::lock_guard lock(mutex_);
        failures_[key] = why;
    }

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
        const std::lock_guard lock(mutex_);
        return failures_;
    }
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    }

private:
    void Draw(bool force) {
        if (!draw_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
        lastDrawn_ = now;
        const double seconds = std::max(Seconds(), 1e-3);
        char line[128];
        std::snprintf(line, sizeof line, "\r%zu done, %zu failed, %.0f/s ", sent_, failures_.size(),
                      static_cast<double>(sent_ + failures_.size()) / seconds);
        std::cerr << line << std::flush;
    }

    const bool draw_;
    const std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDrawn_{};
    std::mutex mutex_;
    std::condition_variable done_;
    size_t sent_ = 0;
    std::map<int32_t, std::string> failures_;
};

void Advise(IFastSender* sender, BulkMeter* meter) {
    void* found = nullptr;
    if (Failed(sender->QueryInterface(IID_IConnectionPointContainer, &found)))
        throw AutomationError("the FastSender object has no events");
    const auto container = ComPtr<IConnectionPointContainer>::Attach(static_cast<IConnectionPointContainer*>(found));
    ComPtr<IConnectionPoint> point;
    uint32_t cookie = 0;
    if (Failed(container->FindConnectionPoint(_IFastSenderEvents::kIid, point.Out())) ||
        Failed(point->Advise(meter, &cookie)))
        throw AutomationError("cannot listen to the FastSender's events");
}

void Put(IMail* mail, HRESULT (IMail::*put)(BSTR), const std::string& utf8) {
    (mail->*put)(BstrFromArgument(utf8).get());
}

// Queues one message per row; returns the number of jobs.
size_t QueueCsv(const BulkOptions& options, IFastSender* sender, BulkMeter& meter) {
    const CsvTable table = ParseCsv(ReadWhole(options.csvFile, "CSV file"));
    if (std::find(table.columns.begin(), table.columns.end(), "email") == table.columns.end())
        throw UsageError("the CSV file has no column \"email\"");
    const std::string body = ReadWhole(options.bodyFile, "body file");
    ComPtr<IMail> mail = CreateMail();
    if (!mail) throw AutomationError("cannot create a Mail object");
    Put(mail.get(), &IMail::put_Charset, "utf-8");
    Put(mail.get(), &IMail::put_ServerAddr, options.server);
    if (options.port != 0) mail->put_ServerPort(options.port);
    Put(mail.get(), &IMail::put_FromAddr, options.from);
    if (options.keepConnection) mail->put_SpecialFlags(kKeepConnection);
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const auto& row = table.rows[r];
        const int32_t key = static_cast<int32_t>(r + 2);  // the file's line for a one-line record
        mail->ClearRecipient();
        int32_t added = 1;
        mail->AddRecipient(BstrFromArgument("").get(), BstrFromArgument(row.at("email")).get(), 0, &added);
        Put(mail.get(), &IMail::put_Subject, FillTemplate(options.subject, row));
        Put(mail.get(), &IMail::put_BodyText, FillTemplate(body, row));
        int32_t queued = 1;
        if (added != 0) {
            meter.NotQueued(key, "not an address: '" + row.at("email") + "'");
        } else if (Failed(sender->Send(mail.get(), key, nullptr, &queued)) || queued != 0) {
            meter.NotQueued(key, "the message could not be built");
        }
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
        const Bstr from = options.from.empty() ? fileSender : BstrFromArgument(options.from);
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
    try {
        jobs = options->emlFolder.empty() ? QueueCsv(*options, sender.get(), *meter.get())
                                          : QueueEmlFiles(*options, sender.get(), *meter.get(), files);
    } catch (...) {
        sender->StopAllThreads();
        throw;
    }
    meter->WaitForAll(jobs);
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
