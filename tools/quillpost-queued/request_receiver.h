// The socket side of the queue service. One thread waits with epoll on the listener and on every
// client's non-blocking socket, so a client that stalls or trickles holds only its own slot, never
// a thread. Each request must be whole by its deadline, counted from the accept; a user (uid, root
// too) has at most maxPerUser requests unfinished (being received, waiting or being stored), and a
// further connection of that user is closed with a log line. Whole requests wait in a queue for
// the threads that store and answer them.
#pragma once

#include "platform/system/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillpost::queued {

// A request whose frame is whole: the client's socket (still open for the answer) and the text.
struct Request {
    UniqueFd fd;
    uid_t uid = 0;
    std::string origin;  // "socket uid=U gid=G pid=P"
    std::string text;    // the queue text, or the command of a control request
    bool control = false;
};

struct ReceiverLimits {
    size_t maxTextBytes = 64u << 20;
    std::chrono::milliseconds deadline{30000};
    unsigned maxPerUser = 16;
};

class RequestReceiver {
public:
    RequestReceiver(int listener, ReceiverLimits limits);
    ~RequestReceiver();
    RequestReceiver(const RequestReceiver&) = delete;
    RequestReceiver& operator=(const RequestReceiver&) = delete;

    // Receives until Stop; runs on a thread of its own.
    void Run();
    void Stop();
    // The next whole request, or nothing once stopped.
    std::optional<Request> Take();
    // The request taken for uid has been answered or dropped: its slot is free again.
    void Done(uid_t uid);

private:
    struct Client;
    void Accept();
    // Reads what the client sent; a client that is whole goes to the queue, one refused or gone is
    // dropped.
    void Read(Client& client, std::vector<char>& buffer);
    void Drop(int fd);

    int listener_;
    ReceiverLimits limits_;
    UniqueFd epoll_;
    UniqueFd wake_;  // an eventfd that ends the wait for Stop
    std::map<int, Client> clients_;  // by socket; only the receiving thread touches it

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Request> whole_;
    std::map<uid_t, unsigned> unfinished_;
    bool stopped_ = false;
};

}  // namespace quillpost::queued
