// The queue commands: the listing, read from the spool, and the operators' changes, sent to the
// service that serves the spool or, when none does, made on the folder under the spool's lock.
#include "tools/quillpost/queue_list.h"

#include "mail/queue_client.h"
#include "mail/queue_frame.h"
#include "platform/system/error_text.h"
#include "platform/text/text_util.h"
#include "tools/quillpost-queued/queue_control.h"
#include "tools/quillpost-queued/spool.h"
#include "tools/quillpost-queued/spool_lock.h"
#include "tools/quillpost/argument_value.h"
#include "tools/quillpost/cli_error.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <unistd.h>

namespace quillpost::cli {
namespace {

// RunQueue reduces the arguments to a folder and one command string, then either lists or changes
// the spool. List only reads and takes no lock here. Change tries the spool lock first: if it gets
// it, the command runs in this process through RunControl, otherwise the same string goes over a
// socket to the lock's holder. Either way a change prints its answer on stdout when it succeeded
// and on stderr when it did not.
constexpr const char* kQueueUsage =
    "usage: quillpost queue list [--spool DIR]\n"
    "       quillpost queue flush [--spool DIR]\n"
    "       quillpost queue delete ID|--all-dead [--spool DIR]\n"
    "       quillpost queue requeue ID [--spool DIR]\n";
constexpr uint32_t kControlWaitMs = 30000;

// A time of zero stands for an entry that is due at once, so it prints as "now" and not as a date
// in 1970.
std::string LocalTime(std::time_t when) {
    if (when == 0) return "now";
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// "3d4h", "2h13m", "5m", "12s".
std::string Age(std::time_t since) {
    // The clamp to zero covers a timestamp ahead of the clock, which then shows as "0s". The units
    // are cut, not rounded: 7980 seconds are 2 hours and 780 seconds, so "2h13m"; 100000 seconds
    // give "1d3h".
    const std::time_t seconds = std::max<std::time_t>(0, std::time(nullptr) - since);
    if (seconds >= 86400) return std::to_string(seconds / 86400) + "d" + std::to_string(seconds % 86400 / 3600) + "h";
    if (seconds >= 3600) return std::to_string(seconds / 3600) + "h" + std::to_string(seconds % 3600 / 60) + "m";
    if (seconds >= 60) return std::to_string(seconds / 60) + "m";
    return std::to_string(seconds) + "s";
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

// The middle of a listing line, shared by waiting messages and dead letters. An empty envelope
// sender, as bounces have in SMTP, is written "<>" so that the column is never blank.
std::string Summary(const queued::SpoolEntry& entry) {
    return "  age " + Age(entry.received) + "  size " + std::to_string(entry.envelope.message.size()) + "  from " +
           (entry.envelope.sender.empty() ? "<>" : entry.envelope.sender);
}

int List(const std::string& folder) {
    const queued::Spool spool(folder);
    // The ids are a snapshot. The count printed next is taken from it, so it can exceed the number
    // of entries listed when some are gone by the time they are loaded.
    const std::vector<std::string> ids = spool.Ids();
    std::cout << ids.size() << " message(s) in " << folder << "\n";
    for (const std::string& id : ids) {
        const auto entry = spool.Load(id);
        if (!entry) continue;  // delivered while we looked
        std::cout << id << "  attempts " << entry->state.attempts << "  next " << LocalTime(entry->state.nextTry)
                  << Summary(*entry) << "  to " << Joined(entry->envelope.recipients) << "\n";
        if (!entry->state.lastError.empty()) std::cout << "    last error: " << entry->state.lastError << "\n";
    }
    const std::vector<std::string> dead = spool.DeadIds();
    std::cout << dead.size() << " dead letter(s)\n";
    for (const std::string& id : dead) {
        std::string reason;
        // Supplies the reason along with the entry; an id that no longer loads is skipped, as in
        // the loop above.
        const auto entry = spool.LoadDead(id, &reason);
        if (!entry) continue;
        std::cout << id << "  dead" << Summary(*entry) << "\n    reason: " << reason << "\n";
    }
    return kExitOk;
}

// A change, by the service while it serves the spool, or here under the spool's lock.
int Change(const std::string& folder, const std::string& command) {
    // Three outcomes follow: the lock is held, taking it failed with an error, or neither, which
    // means another process has it. The object lives to the end of the function, so it outlasts
    // RunControl.
    const queued::SpoolLock lock = queued::SpoolLock::Take(folder);
    if (lock.held()) {
        const queued::Spool spool(folder);
        const queued::ControlResult result = queued::RunControl(spool, command, queued::OfflineHooks(spool));
        (result.ok ? std::cout : std::cerr) << result.text;
        return result.ok ? kExitOk : kExitFailed;
    }
    // The value is an errno code, as strerror expects. This test must precede the socket path,
    // which assumes a living holder to talk to.
    if (lock.error() != 0) {
        std::cerr << "quillpost: cannot lock the spool " << folder << ": " << std::strerror(lock.error()) << "\n";
        return kExitFailed;
    }
    // The socket the holder made known is preferred, since it belongs to the process that has this
    // very spool; the general path is only the fallback.
    const std::string socket = lock.holderSocket().empty() ? queue_frame::SocketPath() : lock.holderSocket();
    QueueConnection connection(kControlWaitMs);
    std::string answer;
    uint32_t status = 0;
    uint32_t error = connection.Open(socket);
    // Each step runs only if the one before returned 0, so error keeps the first failure. It
    // covers the exchange alone; whether the service carried out the command is told by status.
    if (error == 0) error = connection.Send(command, queue_frame::kControlVersion);
    if (error == 0) error = connection.ReadReply(&answer, &status);
    if (error != 0) {
        std::cerr << "quillpost: the queue service (pid " << lock.holder() << ", " << socket
                  << ") did not answer: " << Trim(SystemMessageText(error)) << "\n";
        return kExitFailed;
    }
    (status == 1 ? std::cout : std::cerr) << answer;
    // Status 1 is the only success; any other value sends the service's text to stderr and yields
    // kExitFailed.
    return status == 1 ? kExitOk : kExitFailed;
}

}  // namespace

int RunQueue(const std::vector<std::string>& arguments) {
    if (AsksForHelp(arguments)) {
        std::cout << kQueueUsage;
        return kExitOk;
    }
    if (arguments.empty()) throw UsageError(kQueueUsage);
    const std::string& verb = arguments[0];
    std::string folder = "/var/spool/quillpost/queue";
    std::vector<std::string> operands;
    bool allDead = false;
    for (size_t i = 1; i < arguments.size(); ++i) {
        // A --spool with no value after it fails this test, is no operand either because of its
        // dashes, and so ends in the usage error. The same happens to --all-dead with a verb other
        // than delete.
        if (arguments[i] == "--spool" && i + 1 < arguments.size()) folder = arguments[++i];
        else if (arguments[i] == "--all-dead" && verb == "delete") allDead = true;
        else if (arguments[i].rfind("--", 0) != 0) operands.push_back(arguments[i]);
        else throw UsageError(kQueueUsage);
    }
    std::string command;
    // Only these combinations are accepted. "delete --all-dead" becomes "delete-dead" and "requeue
    // 42" stays "requeue 42"; delete with both an ID and --all-dead, or with neither, is a usage
    // error.
    if (verb == "list" && operands.empty()) command = "list";
    else if (verb == "flush" && operands.empty()) command = "flush";
    else if (verb == "delete" && allDead && operands.empty()) command = "delete-dead";
    else if ((verb == "delete" || verb == "requeue") && !allDead && operands.size() == 1) command = verb + " " + operands[0];
    else throw UsageError(kQueueUsage);
    // Listing a directory needs read permission and reaching the files in it needs search
    // permission, hence both bits. Checking here reports a missing or closed folder with its errno
    // text before List or Change opens it.
    if (::access(folder.c_str(), R_OK | X_OK) != 0) {
        std::cerr << "quillpost: cannot read the spool " << folder << ": " << std::strerror(errno) << "\n";
        return kExitFailed;
    }
    return command == "list" ? List(folder) : Change(folder, command);
}

}  // namespace quillpost::cli
