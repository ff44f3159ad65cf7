// Pacing a bulk list per receiving domain. Next scans the domains in name order and starts the
// first row it may; a domain's retries go before its waiting rows once they are due. It sleeps
// until a row ends or the earliest time a rate bound or a retry lets a row start.
#include "tools/quillpost/domain_pacer.h"

#include <algorithm>
#include <utility>

namespace quillpost::cli {

void DomainPacer::Add(size_t row, const std::string& domain) {
    const std::lock_guard lock(mutex_);
    domains_[domain].waiting.push_back(row);
    domainOfRow_[row] = domain;
    ++open_;
}

std::optional<double> DomainPacer::RateOf(Domain& domain, Clock::time_point now) {
    if (domain.slowedRate && now >= domain.slowedUntil) domain.slowedRate.reset();
    return domain.slowedRate ? domain.slowedRate : options_.rate;
}

bool DomainPacer::Finished(const Domain& domain) const {
    return domain.waiting.empty() && domain.retries.empty() && domain.inTransit == 0;
}

std::optional<size_t> DomainPacer::Next() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (open_ == 0) return std::nullopt;
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> wake;
        const auto later = [&](Clock::time_point at) { wake = wake ? std::min(*wake, at) : at; };
        if (inTransit_ < options_.totalInTransit) {
            for (auto& [name, domain] : domains_) {
                if (domain.inTransit >= options_.concurrency) continue;
                const bool retryDue = !domain.retries.empty() && domain.retries.front().first <= now;
                if (!retryDue && domain.waiting.empty()) {
                    if (!domain.retries.empty()) later(domain.retries.front().first);
                    continue;
                }
                const std::optional<double> rate = RateOf(domain, now);
                if (rate && domain.started > 0 && now < domain.nextStart) {
                    later(domain.nextStart);
                    continue;
                }
                size_t row;
                if (retryDue) {
                    row = domain.retries.front().second;
                    domain.retries.pop_front();
                } else {
                    row = domain.waiting.front();
                    domain.waiting.pop_front();
                }
                if (domain.started++ == 0) domain.firstStart = now;
                if (rate) domain.nextStart = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / *rate));
                ++domain.inTransit;
                ++inTransit_;
                return row;
            }
        }
        if (wake) {
            changed_.wait_until(lock, *wake);
        } else {
            changed_.wait(lock);
        }
    }
}

bool DomainPacer::Ended(size_t row, bool temporaryFailure) {
    const std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    Domain& domain = domains_.at(domainOfRow_.at(row));
    --domain.inTransit;
    --inTransit_;
    bool final = true;
    if (temporaryFailure) {
        // Half the rate the domain had: the one given, or else the one measured since its first start.
        const std::optional<double> rate = RateOf(domain, now);
        const double seconds = std::max(std::chrono::duration<double>(now - domain.firstStart).count(), 1.0);
        const double floor = 1000.0 / static_cast<double>(std::max<int64_t>(options_.backoff.count(), 1));
        domain.slowedRate = std::max((rate ? *rate : static_cast<double>(domain.started) / seconds) / 2, floor);
        domain.slowedUntil = now + options_.backoff;
        if (attempts_[row]++ == 0) {
            domain.retries.emplace_back(now + options_.backoff, row);
            final = false;
        }
    }
    if (final) --open_;
    if (Finished(domain) && !domain.done) {
        domain.done = true;
        finished_.push_back(domainOfRow_.at(row));
    }
    changed_.notify_all();
    return final;
}

std::vector<std::string> DomainPacer::FinishedDomains() {
    const std::lock_guard lock(mutex_);
    return std::exchange(finished_, {});
}

}  // namespace quillpost::cli
