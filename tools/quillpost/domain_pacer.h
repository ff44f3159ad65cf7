// Pacing a bulk list per receiving domain: at most so many messages in transit to one domain, at
// most so many started per second, and after a temporary refusal (4xx) half the rate for a while
// and one more attempt of the refused row once that while is over. The pacer only decides which
// row may start when; the caller sends it and tells the pacer how it ended. Thread-safe: rows end
// on the FastSender's worker threads while the caller's thread waits for the next start.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillpost::cli {

struct PacingOptions {
    int concurrency = 5;               // messages in transit per domain
    std::optional<double> rate;        // messages started per second per domain; none: no bound
    std::chrono::milliseconds backoff{60000};
    size_t totalInTransit = 5;         // messages in transit in all (the FastSender's threads)
};

class DomainPacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit DomainPacer(const PacingOptions& options) : options_(options) {}

    void Add(size_t row, const std::string& domain);
    // The next row that may start now, waiting as long as none may; marked as in transit. None once
    // every row has ended for good.
    std::optional<size_t> Next();
    // A row's attempt has ended. True when that is its result; false when it was queued again (a
    // first temporary refusal), so the result is not to be reported.
    bool Ended(size_t row, bool temporaryFailure);
    // The domains whose rows have all ended for good since the last call.
    std::vector<std::string> FinishedDomains();

private:
    struct Domain {
        std::deque<size_t> waiting;
        std::deque<std::pair<Clock::time_point, size_t>> retries;  // ready times, in order
        int inTransit = 0;
        size_t started = 0;
        Clock::time_point firstStart{};
        Clock::time_point nextStart{};
        std::optional<double> slowedRate;  // the halved rate while backing off
        Clock::time_point slowedUntil{};
        bool done = false;
    };

    std::optional<double> RateOf(Domain& domain, Clock::time_point now);
    bool Finished(const Domain& domain) const;

    const PacingOptions options_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Domain> domains_;
    std::map<size_t, std::string> domainOfRow_;
    std::map<size_t, int> attempts_;
    size_t open_ = 0;  // rows not ended for good
    size_t inTransit_ = 0;
    std::vector<std::string> finished_;
};

}  // namespace quillpost::cli
