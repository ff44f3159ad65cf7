// The spool folder and its record format.
#include "tools/quillpost-queued/spool.h"

#include "platform/system/atomic_file.h"
#include "platform/system/error_text.h"
#include "platform/text/text_util.h"
#include "tools/quillpost-queued/pickup_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace quillpost::queued {
namespace {

// Keeps each queued message as files in one folder, and turns an envelope into a text record and
// back. The message file is written once; what delivery attempts change goes to a separate state
// file, and Load joins the two. A message leaves by removal or by a move to the dead folder, from
// where Requeue stores it again as a new one. No index is held in memory: the files are the state,
// and the ids are their names without the extension.
constexpr std::string_view kMagicLine = "quillpost-spool 1\n";
constexpr const char* kDeadFolder = "/dead";

bool ReadWhole(const std::string& path, std::string* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream content;
    content << file.rdbuf();
    *bytes = content.str();
    return true;
}

template <class Number>
bool ToNumber(std::string_view text, Number* value) {
    // The whole text must be a number in range: "" and "12x" both fail, though "12x" has set
    // *value to 12 by then.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size();
}

uint32_t MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return WinErrorFromErrno(errno);
    // A folder that was there keeps whatever owner it has, but nobody else may read it.
    if (::chmod(path.c_str(), 0700) != 0) return WinErrorFromErrno(errno);
    return 0;
}

// The names of folder ending in .msg, without it, sorted.
std::vector<std::string> MessageIds(const std::string& folder) {
    std::vector<std::string> ids;
    DIR* directory = ::opendir(folder.c_str());
    if (!directory) return ids;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name[0] == '.' || name.size() <= 4 || name.substr(name.size() - 4) != ".msg") continue;
        ids.emplace_back(name.substr(0, name.size() - 4));
    }
    ::closedir(directory);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<SpoolEntry> LoadRecord(const std::string& path, const std::string& id) {
    std::string record;
    if (!ReadWhole(path, &record)) return std::nullopt;
    SpoolEntry entry;
    entry.id = id;
    if (!ParseSpoolRecord(record, &entry)) return std::nullopt;
    return entry;
}

}  // namespace

std::string SpoolRecord(const Envelope& envelope, std::time_t received, const std::string& origin) {
    std::string record(kMagicLine);
    record += "received " + std::to_string(received) + "\n";
    record += "origin " + origin + "\n";
    record += "sender " + envelope.sender + "\n";
    for (const std::string& recipient : envelope.recipients) record += "rcpt " + recipient + "\n";
    for (const auto& [key, value] : envelope.server) record += "server." + key + " " + value + "\n";
    record += "charset " + envelope.charset + "\n";
    record += "dsn " + std::to_string(envelope.deliveryNotification) + "\n";
    if (!envelope.bindIp.empty()) record += "bind " + envelope.bindIp + "\n";
    // The empty line ends the header, and the message follows unchanged as the last part of the
    // file, so it needs no length or escaping.
    record += "\n";
    record += envelope.message;
    return record;
}

// Fills entry as it goes, so after a false result it may be half filled and has to be discarded,
// as LoadRecord does. Unknown keys are skipped.
bool ParseSpoolRecord(std::string_view record, SpoolEntry* entry) {
    if (record.substr(0, kMagicLine.size()) != kMagicLine) return false;
    size_t pos = kMagicLine.size();
    for (;;) {
        const size_t end = record.find('\n', pos);
        // A header cut off before its empty line makes the file no record.
        if (end == std::string_view::npos) return false;
        const std::string_view line = record.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) break;
        // Only the first space splits: "origin socket uid=5" gives the key origin and the value
        // "socket uid=5". A line without a space is a key with an empty value.
        const size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string value(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
        Envelope& envelope = entry->envelope;
        if (key == "received") {
            if (!ToNumber(value, &entry->received)) return false;
        } else if (key == "origin") {
            entry->origin = value;
        } else if (key == "sender") {
            envelope.sender = value;
        } else if (key == "rcpt") {
            envelope.recipients.push_back(value);
        } else if (key.substr(0, 7) == "server.") {
            envelope.server[std::string(key.substr(7))] = value;
        } else if (key == "charset") {
            envelope.charset = value;
        } else if (key == "dsn") {
            if (!ToNumber(value, &envelope.deliveryNotification)) return false;
        } else if (key == "bind") {
            envelope.bindIp = value;
        }
    }
    entry->envelope.message = std::string(record.substr(pos));
    return true;
}

uint32_t MakeFolders(const std::string& path, mode_t mode) {
    // For "/var/spool/q" this makes "/var", "/var/spool" and, once no slash is left, the whole
    // path. The search starts at 1 to pass over the leading slash, which would give an empty name.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (::mkdir(folder.c_str(), mode) == 0) {
            if (::chmod(folder.c_str(), mode) != 0) return WinErrorFromErrno(errno);
        } else if (errno != EEXIST) {
            return WinErrorFromErrno(errno);
        }
        if (end == std::string::npos) return 0;
    }
}

uint32_t Spool::Prepare() const {
    if (const size_t slash = folder_.rfind('/'); slash != std::string::npos && slash > 0)
        if (const uint32_t error = MakeFolders(folder_.substr(0, slash), 0755); error != 0) return error;
    if (const uint32_t error = MakeFolder(folder_); error != 0) return error;
    return MakeFolder(folder_ + kDeadFolder);
}

std::optional<std::string> Spool::Store(const Envelope& envelope, const std::string& origin, uint32_t* error,
                                        int source) const {
    std::string path;
    *error = WriteNewFileAtomically(folder_, ".msg", SpoolRecord(envelope, std::time(nullptr), origin), &path, source);
    if (*error != 0) return std::nullopt;
    const size_t slash = path.rfind('/');
    // The 4 is the length of ".msg": "/q/ab.msg" has 9 characters and its last slash at 2, so 9 -
    // 2 - 1 - 4 = 2 are kept, "ab".
    return path.substr(slash + 1, path.size() - slash - 1 - 4);
}

std::optional<SpoolEntry> Spool::Load(const std::string& id) const {
    auto loaded = LoadRecord(MessagePath(id), id);
    if (!loaded) return std::nullopt;
    SpoolEntry& entry = *loaded;
    std::string state;
    // Without a state file the defaults stand: no attempts and no recipient delivered. A bad
    // number does not reject the message here, as it does in ParseSpoolRecord.
    if (ReadWhole(StatePath(id), &state)) {
        std::istringstream lines(state);
        for (std::string line; std::getline(lines, line);) {
            const size_t space = line.find(' ');
            const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "attempts") ToNumber(value, &entry.state.attempts);
            else if (key == "next") ToNumber(value, &entry.state.nextTry);
            else if (key == "error") entry.state.lastError = value;
            else if (key == "done") entry.state.delivered.push_back(value);
        }
    }
    return loaded;
}

uint32_t Spool::SaveState(const std::string& id, const SpoolState& state) const {
    std::string error = state.lastError;
    // A line break in the error would start a new line in the file, and Load would read a text
    // such as "done x" there as a delivered recipient.
    std::replace_if(error.begin(), error.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    std::string record = "attempts " + std::to_string(state.attempts) + "\nnext " + std::to_string(state.nextTry) +
                         "\nerror " + error + "\n";
    for (const std::string& recipient : state.delivered) record += "done " + recipient + "\n";
    return ReplaceFileAtomically(StatePath(id), record);
}

// In this order a stop between the two unlinks leaves a state file that Ids does not list; the
// other way round, the message would remain with its attempts and delivered recipients forgotten.
void Spool::Remove(const std::string& id) const {
    ::unlink(MessagePath(id).c_str());
    ::unlink(StatePath(id).c_str());
    SyncFolder(folder_);
}

std::string Spool::DeadLetter(const std::string& id, const std::string& reason) const {
    // The reason claims the name first (it is never replaced), then the message moves beside it.
    std::string deadId = id;
    // Tries ID, then ID-1, ID-2 and so on. A name is taken when its .msg or its .reason exists;
    // any other error in writing the reason ends the search too, and the move is still tried.
    for (int n = 1; n < 10000; ++n) {
        struct stat info {};
        if (::lstat((DeadPath(deadId) + ".msg").c_str(), &info) != 0 &&
            WriteFileAtomically(DeadPath(deadId) + ".reason", reason + "\n") != win_error::kFileExists)
            break;
        deadId = id + "-" + std::to_string(n);
    }
    if (::renameat2(AT_FDCWD, MessagePath(id).c_str(), AT_FDCWD, (DeadPath(deadId) + ".msg").c_str(),
                    RENAME_NOREPLACE) == 0)
        SyncFolder(folder_ + kDeadFolder);
    ::unlink(StatePath(id).c_str());
    SyncFolder(folder_);
    return deadId;
}

std::vector<std::string> Spool::Ids() const { return MessageIds(folder_); }

std::vector<std::string> Spool::DeadIds() const { return MessageIds(folder_ + kDeadFolder); }

bool Spool::Has(const std::string& id) const {
    struct stat info {};
    return ::lstat(MessagePath(id).c_str(), &info) == 0;
}

// A null reason is allowed and a missing reason file is no failure; the line end that DeadLetter
// wrote is cut off.
std::optional<SpoolEntry> Spool::LoadDead(const std::string& id, std::string* reason) const {
    auto entry = LoadRecord(DeadPath(id) + ".msg", id);
    if (entry && reason && ReadWhole(DeadPath(id) + ".reason", reason))
        while (!reason->empty() && (reason->back() == '\n' || reason->back() == '\r')) reason->pop_back();
    return entry;
}

bool Spool::DeleteDead(const std::string& id) const {
    // The message file alone decides the result; a reason file without its message is removed as
    // well.
    const bool removed = ::unlink((DeadPath(id) + ".msg").c_str()) == 0;
    ::unlink((DeadPath(id) + ".reason").c_str());
    SyncFolder(folder_ + kDeadFolder);
    return removed;
}

std::optional<std::string> Spool::Requeue(const std::string& id, std::string* error) const {
    auto entry = LoadDead(id, nullptr);
    if (!entry) {
        *error = "no dead letter " + id;
        return std::nullopt;
    }
    Envelope& envelope = entry->envelope;
    // Without recipients the message text itself is parsed for the envelope; if that fails, the
    // dead letter stays as it is.
    if (envelope.recipients.empty()) {
        Envelope parsed;
        if (!ParsePickupFile(envelope.message, &parsed, error)) return std::nullopt;
        envelope = std::move(parsed);
    }
    uint32_t storeError = 0;
    // Store gives a new id and a new received time, and as no state file goes with it the attempts
    // begin at 0 again.
    auto queued = Store(envelope, entry->origin, &storeError);
    if (!queued) {
        *error = Trim(SystemMessageText(storeError));
        return std::nullopt;
    }
    // Deleted only once the new copy is stored: a stop in between leaves the message twice, not
    // lost.
    DeleteDead(id);
    return queued;
}

}  // namespace quillpost::queued
