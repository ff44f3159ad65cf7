// The queue service's threads: the receiver on the socket and the threads that store its requests,
// the pickup watch, delivery workers.
#include "tools/quillpost-queued/queue_service.h"

#include "mail/queue_frame.h"
#include "platform/system/atomic_file.h"
#include "platform/system/error_text.h"
#include "platform/system/unique_fd.h"
#include "platform/text/text_util.h"
#include "smtp/mta_sts.h"
#include "tools/quillpost-queued/pickup_file.h"
#include "tools/quillpost-queued/queue_control.h"
#include "tools/quillpost-queued/request_parser.h"
#include "tools/quillpost-queued/service_log.h"
#include "tools/quillpost-queued/signing_directive.h"
#include "tools/quillpost-queued/spool_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quillpost::queued {
namespace {

// The origin of a message taken from the pickup folder, before the file's name.
constexpr std::string_view kPickupOrigin = "pickup ";

std::string ErrorText(uint32_t code) { return Trim(SystemMessageText(code)) + " (" + std::to_string(code) + ")"; }

// A pickup file's name as the spool record and the log show it: on one line.
std::string PrintableName(std::string_view name) {
    std::string printable;
    for (char c : name) printable.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return printable;
}

bool ReadAll(int fd, size_t size, std::string* bytes) {
    bytes->resize(size);
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, bytes->data() + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

std::string LocalTime(std::time_t when) {
    tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

bool SameMessage(const Envelope& a, const Envelope& b) {
    return a.sender == b.sender && a.recipients == b.recipients && a.message == b.message;
}

}  // namespace

// options_ is declared before spool_ and so is initialised first. spool_ has to read the member,
// because the parameter has been moved from by then.
QueueService::QueueService(ServiceOptions options) : options_(std::move(options)), spool_(options_.spoolFolder) {}

// Destroying a std::thread that is still joinable ends the process, so the threads are joined here
// even if nobody called Stop.
QueueService::~QueueService() { Stop(); }

std::string QueueService::Start() {
    if (const uint32_t error = spool_.Prepare(); error != 0)
        return "cannot prepare the spool " + options_.spoolFolder + ": " + ErrorText(error);
    // MTA-STS policies outlive a restart, as their max_age asks.
    KeepStsPoliciesIn(options_.spoolFolder + "/mta-sts");
    // One service per spool: two would deliver every message twice.
    lock_ = SpoolLock::Take(options_.spoolFolder, options_.socketPath);
    if (!lock_.held()) {
        if (lock_.holder() > 0)
            return "another quillpost-queued serves " + options_.spoolFolder + " (pid " + std::to_string(lock_.holder()) + ")";
        return "cannot lock the spool " + options_.spoolFolder + ": " + std::strerror(lock_.error());
    }

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (options_.socketPath.size() >= sizeof(address.sun_path)) return "socket path too long: " + options_.socketPath;
    std::memcpy(address.sun_path, options_.socketPath.data(), options_.socketPath.size());
    listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return std::string("socket: ") + std::strerror(errno);
    // A socket file left by an earlier run is replaced; one that still answers belongs to a service
    // on another spool, and anything else at the path is not touched.
    struct stat info {};
    if (::lstat(options_.socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
        const UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
            errno == EAGAIN)
            return "another service answers on " + options_.socketPath;
        ::unlink(options_.socketPath.c_str());
    }
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return "cannot bind " + options_.socketPath + ": " + std::strerror(errno);
    // Any local user may hand over mail, as with a pickup folder; who did is recorded per message.
    ::chmod(options_.socketPath.c_str(), 0666);
    if (::listen(listener_, 128) != 0) return std::string("listen: ") + std::strerror(errno);

    // Nothing stored is lost by a crash or a restart: every message in the spool is scheduled again.
    std::multimap<std::string, std::string> pickupOrigins;  // origin -> id
    for (const std::string& id : spool_.Ids())
        if (const auto entry = spool_.Load(id)) {
            schedule_.Add(id, std::max(entry->state.nextTry, std::time(nullptr)));
            if (entry->origin.rfind(kPickupOrigin, 0) == 0) pickupOrigins.emplace(entry->origin, id);
        }
    if (DIR* directory = ::opendir(options_.spoolFolder.c_str())) {
        while (const dirent* entry = ::readdir(directory))
            if (std::string_view(entry->d_name).substr(0, kTemporaryFilePrefix.size()) == kTemporaryFilePrefix)
                ::unlinkat(::dirfd(directory), entry->d_name, 0);
        ::closedir(directory);
    }

    if (!options_.pickupFolder.empty()) {
        // Made as the unit makes it: open for reading, and only the service's user drops files.
        if (const uint32_t error = MakeFolders(options_.pickupFolder, 0755); error != 0)
            return "cannot make the pickup folder " + options_.pickupFolder + ": " + ErrorText(error);
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0 || ::inotify_add_watch(inotify_, options_.pickupFolder.c_str(), IN_MOVED_TO) < 0)
            return "cannot watch the pickup folder " + options_.pickupFolder + ": " + std::strerror(errno);
        // Files that arrived while the service was down, taken in before any delivery starts, so
        // that one taken in just before a crash is not stored again after its delivery.
        if (DIR* directory = ::opendir(options_.pickupFolder.c_str())) {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(directory))
                if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
            ::closedir(directory);
            std::sort(names.begin(), names.end());
            for (const std::string& name : names) TakePickupFile(name, &pickupOrigins);
        }
        threads_.emplace_back(&QueueService::WatchPickup, this);
    }
    receiver_ = std::make_unique<RequestReceiver>(
        listener_, ReceiverLimits{options_.maxRequestBytes, std::chrono::milliseconds(options_.requestTimeoutMs),
                                  options_.maxRequestsPerUser});
    threads_.emplace_back(&RequestReceiver::Run, receiver_.get());
    for (unsigned i = 0; i < options_.storers; ++i) threads_.emplace_back(&QueueService::StoreLoop, this);
    for (unsigned i = 0; i < options_.workers; ++i) threads_.emplace_back(&QueueService::DeliveryLoop, this);
    return {};
}

void QueueService::Stop() {
    if (stopping_.exchange(true)) return;
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (receiver_) receiver_->Stop();
    schedule_.Close();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    if (listener_ >= 0) ::close(listener_);
    if (inotify_ >= 0) ::close(inotify_);
    lock_ = SpoolLock();
}

void QueueService::StoreLoop() {
    while (auto request = receiver_->Take()) {
        StoreRequest(*request);
        receiver_->Done(request->uid);
    }
}

void QueueService::StoreRequest(Request& request) {
    if (request.control) return Control(request);
    Envelope envelope;
    std::string error;
    if (!ParseQueueText(std::move(request.text), &envelope, &error)) {
        Log("request from " + request.origin + " refused: " + error);
        return;
    }
    // The reply is the client's only sign of acceptance, so it goes out only once the message is
    // on disk; when it cannot be stored the client sees the connection close instead.
    uint32_t storeError = 0;
    const auto id = spool_.Store(envelope, request.origin, &storeError);
    if (!id) {
        Log("request from " + request.origin + " not stored: " + ErrorText(storeError));
        return;
    }
    std::string reply;
    queue_frame::PutNumber(reply, queue_frame::kMagic);
    queue_frame::PutNumber(reply, 1);
    queue_frame::PutNumber(reply, static_cast<uint32_t>(id->size()));
    reply += *id;
    ::send(request.fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    Log("received " + *id + " from " + request.origin + ", " + std::to_string(envelope.recipients.size()) +
        " recipient(s)");
    schedule_.Add(*id, std::time(nullptr));
}

// An operator's command, run here so that it cannot race a delivery; only root and the spool's
// owner may give one.
void QueueService::Control(Request& request) {
    struct stat spool {};
    ControlResult result;
    if (::stat(options_.spoolFolder.c_str(), &spool) != 0 || (request.uid != 0 && request.uid != spool.st_uid)) {
        result.text = "only root and the owner of " + options_.spoolFolder + " may change its queue\n";
    } else {
        ControlHooks hooks;
        hooks.flush = [&] { return schedule_.DueNow(); };
        hooks.release = [&](const std::string& id) { return schedule_.Remove(id); };
        hooks.scheduled = [&](const std::string& id) { schedule_.Add(id, std::time(nullptr)); };
        result = RunControl(spool_, request.text, hooks);
    }
    Log("command \"" + PrintableName(request.text) + "\" from " + request.origin + ": " +
        PrintableName(result.text.substr(0, result.text.size() - 1)));
    std::string reply;
    queue_frame::PutNumber(reply, queue_frame::kMagic);
    queue_frame::PutNumber(reply, result.ok ? 1 : 0);
    queue_frame::PutNumber(reply, static_cast<uint32_t>(result.text.size()));
    reply += result.text;
    ::send(request.fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
}

// With the defaults the pauses are 60, 120, 240, 480, 960 and 1920 seconds; the seventh doubles to
// 3840 and is cut to 3600. The loop stops once the cap is reached, so a large attempt count cannot
// overflow the product.
std::time_t QueueService::RetryPause(uint32_t attempts) const {
    std::time_t pause = options_.retryBase;
    for (uint32_t i = 1; i < attempts && pause < options_.retryCap; ++i) pause *= 2;
    return std::min(pause, options_.retryCap);
}

// Ends when Take returns nothing after Close. Ids still waiting then keep their spool files, and
// the next Start schedules them again.
void QueueService::DeliveryLoop() {
    while (const auto id = schedule_.Take()) DeliverOne(*id);
}

void QueueService::Bury(const std::string& id, const std::string& reason) {
    const std::string deadId = spool_.DeadLetter(id, reason);
    Log("dead " + id + (deadId == id ? "" : " (dead letter " + deadId + ")") + ": " + reason);
}

void QueueService::DeliverOne(const std::string& id) {
    auto entry = spool_.Load(id);
    if (!entry) return;
    SpoolState& state = entry->state;
    const std::time_t now = std::time(nullptr);
    if (now - entry->received > options_.maxAge) {
        return Bury(id, "expired after " + std::to_string(state.attempts) + " attempt(s); last error: " +
                            state.lastError);
    }
    std::string reason;
    if (!ApplySigningDirective(entry->envelope.message, options_.signingFolder, &reason)) {
        return Bury(id, reason);
    }
    std::vector<std::string> pending;
    for (const std::string& recipient : entry->envelope.recipients)
        if (std::find(state.delivered.begin(), state.delivered.end(), recipient) == state.delivered.end())
            pending.push_back(recipient);

    // The message is forgotten right after the server's 250, before QUIT: a crash can then repeat
    // a delivery only in the moment between that answer and the unlink.
    const DeliveryOutcome outcome =
        Deliver(entry->envelope, pending, options_.delivery, [&](const std::vector<std::string>& accepted) {
            state.delivered.insert(state.delivered.end(), accepted.begin(), accepted.end());
            if (state.delivered.size() >= entry->envelope.recipients.size()) spool_.Remove(id);
            else spool_.SaveState(id, state);
        });
    switch (outcome.kind) {
        case DeliveryOutcome::kDelivered:
            Log("delivered " + id + ": " + outcome.reason);
            return;
        case DeliveryOutcome::kFailed: {
            std::string why = outcome.reason;
            if (!state.delivered.empty()) {
                why += " (delivered already to";
                for (const std::string& recipient : state.delivered) why += " " + recipient;
                why += ")";
            }
            return Bury(id, why);
        }
        case DeliveryOutcome::kRetry:
            ++state.attempts;
            state.lastError = outcome.reason;
            state.nextTry = now + RetryPause(state.attempts);
            if (state.nextTry - entry->received > options_.maxAge) {
                return Bury(id, "expired after " + std::to_string(state.attempts) + " attempt(s); last error: " +
                                    outcome.reason);
            }
            spool_.SaveState(id, state);
            Log("deferred " + id + ": " + outcome.reason + "; attempt " + std::to_string(state.attempts) +
                ", next at " + LocalTime(state.nextTry));
            if (!stopping_) schedule_.Add(id, state.nextTry);
            return;
    }
}

void QueueService::WatchPickup() {
    // The bytes are read in place as inotify_event, so the buffer needs that type's alignment.
    alignas(inotify_event) char events[16384];
    while (!stopping_) {
        pollfd watch{inotify_, POLLIN, 0};
        if (::poll(&watch, 1, 200) <= 0) continue;
        const ssize_t got = ::read(inotify_, events, sizeof(events));
        // A failed read gives -1 and the loop body is skipped.
        for (ssize_t pos = 0; pos < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + pos);
            // Only renamed-in files are whole; a hidden name is a writer's temporary file.
            if (event->len > 0 && event->name[0] != '.' && !(event->mask & IN_ISDIR)) TakePickupFile(event->name);
            // Events vary in size: len counts the name with its padding and is zero when there is
            // no name.
            pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void QueueService::TakePickupFile(const std::string& name, const std::multimap<std::string, std::string>* stored) {
    const std::string path = options_.pickupFolder + "/" + name;
    const std::string origin = std::string(kPickupOrigin) + PrintableName(name);
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const auto forget = [&] {
        ::unlink(path.c_str());
        SyncFolder(options_.pickupFolder);
    };
    // A file refused is kept, as it was, in the dead-letter folder with its reason; one that cannot
    // be stored stays where it is.
    const auto refuse = [&](const std::string& why, std::string bytes, int source) {
        Envelope raw;
        raw.message = std::move(bytes);
        uint32_t storeError = 0;
        const auto id = spool_.Store(raw, origin, &storeError, source);
        if (!id) {
            Log(origin + " refused (" + why + "), left in place: " + ErrorText(storeError));
            return;
        }
        Log("dead " + spool_.DeadLetter(*id, "pickup file " + PrintableName(name) + ": " + why) + " from " + origin +
            ": " + why);
        forget();
    };
    const size_t size = static_cast<size_t>(info.st_size);
    if (size > options_.maxRequestBytes) return refuse(OverLimitText(size, options_.maxRequestBytes), {}, file.get());
    std::string bytes;
    if (!ReadAll(file.get(), size, &bytes)) {
        Log(origin + " cannot be read, left in place: " + std::strerror(errno));
        return;
    }
    Envelope envelope;
    std::string error;
    if (!ParsePickupFile(bytes, &envelope, &error)) return refuse(error, std::move(bytes), -1);

    // Taken in before a crash that came before its unlink: the same message stays one message.
    if (stored)
        for (auto [at, end] = stored->equal_range(origin); at != end; ++at)
            if (const auto entry = spool_.Load(at->second); entry && SameMessage(entry->envelope, envelope)) {
                Log(origin + " was received already as " + at->second);
                return forget();
            }
    uint32_t storeError = 0;
    const auto id = spool_.Store(envelope, origin, &storeError);
    if (!id) {
        Log(origin + " not stored, left in place: " + ErrorText(storeError));
        return;
    }
    // Gone from the folder before any delivery can start, so that a crash never makes it a second
    // message.
    forget();
    Log("received " + *id + " from " + origin + ", " + std::to_string(envelope.recipients.size()) + " recipient(s)");
    schedule_.Add(*id, std::time(nullptr));
}

}  // namespace quillpost::queued
