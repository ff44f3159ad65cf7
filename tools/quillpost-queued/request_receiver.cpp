// The request receiver: accept, read and time out clients on one epoll thread.
#include "tools/quillpost-queued/request_receiver.h"

#include "mail/queue_frame.h"
#include "platform/system/error_text.h"
#include "tools/quillpost-queued/request_parser.h"
#include "tools/quillpost-queued/service_log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <vector>

namespace quillpost::queued {
namespace {

// Larger than any piece our client writes; a bigger message is not a request of ours.
constexpr size_t kReceiveBuffer = 65536;
using Clock = std::chrono::steady_clock;

}  // namespace

// One connection whose frame is still incomplete. It stays in clients_ from Accept until Read
// completes the frame or Drop discards it; the deadline is set once, and no arriving piece extends
// it.
struct RequestReceiver::Client {
    UniqueFd fd;
    uid_t uid = 0;
    std::string origin;
    FrameReader reader;
    Clock::time_point deadline;
};

RequestReceiver::RequestReceiver(int listener, ReceiverLimits limits)
    : listener_(listener), limits_(limits), epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Accepting goes on until none is left, so the listener must not block.
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    // Both are watched level-triggered. Nothing reads wake_, so once Stop has written to it each
    // epoll_wait returns at once and the loop comes round to the stopped_ check.
    for (const int fd : {listener_, wake_.get()}) {
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.fd = fd;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &watch);
    }
}

// Defined here because destroying clients_ needs the complete Client type, which the header only
// declares.
RequestReceiver::~RequestReceiver() = default;

void RequestReceiver::Run() {
    std::vector<char> buffer(kReceiveBuffer);
    epoll_event events[64];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
        }
        // Wake for the earliest deadline; a second at most, so that a skewed clock cannot hold it.
        auto wait = std::chrono::milliseconds(1000);
        const auto now = Clock::now();
        // A deadline 250.4 ms away is cut to 250 and raised to 251, so the wake-up falls after it;
        // without the added millisecond the last fraction would become a wait of 0 and the loop
        // would spin.
        for (const auto& [fd, client] : clients_)
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(client.deadline - now) +
                                      std::chrono::milliseconds(1));
        // A deadline already past makes the wait negative; it is raised to 0, because epoll_wait
        // takes -1 for no timeout at all.
        const int ready = ::epoll_wait(epoll_.get(), events, std::size(events),
                                       static_cast<int>(std::max<int64_t>(0, wait.count())));
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == listener_) {
                Accept();
            } else if (const auto found = clients_.find(fd); found != clients_.end()) {
                Read(found->second, buffer);
            }
        }
        const auto after = Clock::now();
        // Collected first, since Drop erases from clients_ and would invalidate the iterator of
        // the loop over it.
        std::vector<int> late;
        for (const auto& [fd, client] : clients_)
            if (client.deadline <= after) late.push_back(fd);
        for (const int fd : late) {
            Log("request from " + clients_.at(fd).origin + " dropped: incomplete after " +
                std::to_string(limits_.deadline.count() / 1000) + " s");
            Drop(fd);
        }
    }
}

// Counts each pending connection against its user before watching it. The local fd owns the socket
// until it moves into clients_, so each early continue closes it.
void RequestReceiver::Accept() {
    for (;;) {
        UniqueFd fd(::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.get() < 0) return;  // none left (or none to be had now: the next round tries again)
        ucred peer{};
        socklen_t peerSize = sizeof(peer);
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0) continue;
        {
            std::lock_guard lock(mutex_);
            unsigned& count = unfinished_[peer.uid];
            // With maxPerUser 16, a user with 16 unfinished requests has the 17th connection
            // refused; the count stays as it was, so no Done is due for it.
            if (count >= limits_.maxPerUser) {
                const std::string why = std::to_string(count) + " requests of this user are unfinished";
                Log("connection from uid=" + std::to_string(peer.uid) + " pid=" + std::to_string(peer.pid) +
                    " closed: " + why);
                // Busy, as a full backlog is: a client of ours tries again for a while.
                const std::string refusal = queue_frame::Refusal(win_error::kPipeBusy);
                ::send(fd.get(), refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::send(fd.get(), why.data(), why.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                continue;
            }
            ++count;
        }
        epoll_event watch{};
        watch.events = EPOLLIN | EPOLLRDHUP;
        watch.data.fd = fd.get();
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &watch) != 0) {
            // The slot was counted above and has to be given back. The block that held mutex_ has
            // ended, as it must, because Done locks it itself.
            Done(peer.uid);
            continue;
        }
        const int key = fd.get();
        clients_.emplace(key, Client{std::move(fd), peer.uid,
                                     "socket uid=" + std::to_string(peer.uid) + " gid=" + std::to_string(peer.gid) +
                                         " pid=" + std::to_string(peer.pid),
                                     FrameReader(limits_.maxTextBytes), Clock::now() + limits_.deadline});
    }
}

// Reads until the socket has nothing more for now, the frame is whole or the client is dropped.
// Drop and the erase below destroy client, so the code returns without touching it again.
void RequestReceiver::Read(Client& client, std::vector<char>& buffer) {
    const int fd = client.fd.get();
    for (;;) {
        // recvmsg and not recv, because msg_flags tells through MSG_TRUNC that a message was
        // longer than the buffer and lost its end.
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // A result of 0 is the client's close, and it came before a whole frame: a complete one
        // has left this loop already.
        if (got <= 0 || (message.msg_flags & MSG_TRUNC)) {
            Log("request from " + client.origin + " dropped: " + (got <= 0 ? "closed early" : "oversized message"));
            return Drop(fd);
        }
        const FrameReader::State state = client.reader.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
        if (state == FrameReader::State::kInvalid) {
            // Too large is said in words; the refusal is shorter than a reply header, so that no
            // client can take it for acceptance.
            if (client.reader.tooLarge()) {
                const std::string refusal = queue_frame::Refusal(win_error::kFileTooLarge);
                ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                ::send(fd, client.reader.error().data(), client.reader.error().size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            Log("request from " + client.origin + " refused: " + client.reader.error());
            return Drop(fd);
        }
        if (state == FrameReader::State::kComplete) {
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
            Request request{std::move(client.fd), client.uid, std::move(client.origin), std::move(client.reader.text()),
                            client.reader.control()};
            // Erased directly and not through Drop, which would call Done and free the slot while
            // the request is still waiting.
            clients_.erase(fd);
            {
                std::lock_guard lock(mutex_);
                whole_.push_back(std::move(request));
            }
            ready_.notify_one();
            return;
        }
    }
}

// Must not be called with mutex_ held, since Done locks it.
void RequestReceiver::Drop(int fd) {
    const auto found = clients_.find(fd);
    if (found == clients_.end()) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    const uid_t uid = found->second.uid;
    clients_.erase(found);
    Done(uid);
}

void RequestReceiver::Stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a thread in Take cannot test the flag, miss the change and
        // then sleep through the notification.
        stopped_ = true;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    ready_.notify_all();
}

std::optional<Request> RequestReceiver::Take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return stopped_ || !whole_.empty(); });
    // Stopping wins over waiting requests: those left in whole_ are not handed out any more.
    if (stopped_) return std::nullopt;
    Request request = std::move(whole_.front());
    whole_.pop_front();
    return request;
}

void RequestReceiver::Done(uid_t uid) {
    std::lock_guard lock(mutex_);
    // An entry that reaches 0 is erased, so the map keeps only users with something unfinished; a
    // uid without an entry is ignored.
    if (const auto found = unfinished_.find(uid); found != unfinished_.end() && --found->second == 0)
        unfinished_.erase(found);
}

}  // namespace quillpost::queued
