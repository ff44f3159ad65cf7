// The queue listing.
#include "tools/quillpost/queue_list.h"

#include "tools/quillpost-queued/spool.h"
#include "tools/quillpost/cli_error.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillpost::cli {
namespace {

// Lists the messages waiting in a spool folder, then those in its dead subfolder with the first
// line of each reason file. RunQueue checks access to the folder before it builds a Spool on it,
// then loads and prints the waiting entries one by one.
constexpr const char* kQueueUsage = "usage: quillpost queue list [--spool DIR]\n";

std::string LocalTime(std::time_t when) {
    // Zero stands for no set time and means the message is due at once, so it is not formatted as
    // a date in 1970.
    if (when == 0) return "now";
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

}  // namespace

int RunQueue(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments[0] != "list") throw UsageError(kQueueUsage);
    std::string folder = "/var/spool/quillpost/queue";
    for (size_t i = 1; i < arguments.size(); ++i) {
        // The increment consumes the folder name. An option without a value falls through to the
        // usage error, and a repeated one overrides the earlier.
        if (arguments[i] == "--spool" && i + 1 < arguments.size()) folder = arguments[++i];
        else throw UsageError(kQueueUsage);
    }
    // Listing a directory needs read permission, and opening the files in it needs search
    // permission, hence both flags.
    if (::access(folder.c_str(), R_OK | X_OK) != 0) {
        std::cerr << "quillpost: cannot read the spool " << folder << ": " << std::strerror(errno) << "\n";
        return kExitFailed;
    }
    const queued::Spool spool(folder);
    const std::vector<std::string> ids = spool.Ids();
    // The count is that of the ids found, so it can exceed the entries printed below when some
    // vanish before they are loaded.
    std::cout << ids.size() << " message(s) in " << folder << "\n";
    for (const std::string& id : ids) {
        const auto entry = spool.Load(id);
        if (!entry) continue;  // delivered while we looked
        std::cout << id << "  attempts " << entry->state.attempts << "  next " << LocalTime(entry->state.nextTry)
                  << "  to " << Joined(entry->envelope.recipients) << "\n";
        if (!entry->state.lastError.empty()) std::cout << "    last error: " << entry->state.lastError << "\n";
    }
    const queued::Spool dead(folder + "/dead");
    for (const std::string& id : dead.Ids()) {
        std::ifstream reason(folder + "/dead/" + id + ".reason");
        std::string line;
        // If the reason file cannot be opened, the line stays empty and the id is still listed as
        // dead.
        std::getline(reason, line);
        std::cout << id << "  dead: " << line << "\n";
    }
    return kExitOk;
}

}  // namespace quillpost::cli
