// A Mail object set up for the delivery benchmarks: a server, a sender, one recipient and a plain
// body of a given size; Send runs SendMail a number of times and gives the seconds it took.
#pragma once

#include <quillpost/com_ptr.h>
#include <quillpost/imail.h>

#include <sched.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quillpost::bench {

using Clock = std::chrono::steady_clock;
inline double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

Bstr Text(std::string_view ascii);

// Servers on one core, senders on another. Left to the scheduler, a sender that lands on its
// server's core trades each wake-up for a cheap switch and runs about twice as fast as one that
// does not, so which of two senders in the same run was faster came down to where each landed.
// With at least two cores allowed, the servers' processes (every thread) go to the first and the
// calling thread, with every sender it starts meanwhile, to the others; with one core nothing
// changes. The calling thread gets all its cores back at the end.
class ServersAndSendersApart {
public:
    explicit ServersAndSendersApart(const std::vector<int>& serverPids);
    ~ServersAndSendersApart();
    ServersAndSendersApart(const ServersAndSendersApart&) = delete;
    ServersAndSendersApart& operator=(const ServersAndSendersApart&) = delete;
    // "servers on core N, senders on cores M-K", or "one core".
    const std::string& Placement() const { return placement_; }
    // Puts the calling thread beside the servers (a stand-in server of the benchmark's own).
    void JoinServers() const;

private:
    cpu_set_t allowed_;
    int serverCore_ = -1;
    std::string placement_;
};

// Sets a Mail object up as BenchMail does.
void PrepareMail(IMail* mail, const std::string& host, int port, size_t bodySize);

class BenchMail {
public:
    // Throws std::runtime_error when no Mail object can be made.
    BenchMail(const std::string& host, int port, size_t bodySize);
    IMail* operator->() const { return mail_.get(); }
    // Seconds for count sends; throws when one is refused.
    double Send(int count) const;

private:
    ComPtr<IMail> mail_;
};

}  // namespace quillpost::bench
