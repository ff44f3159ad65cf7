// One FastSender worker's delivery of its jobs: the engine set up from the job, the route (a pickup
// file, the configured servers, or the exchangers of the first recipient's domain), the SMTP
// dialogue with its stages and events, and the report through OnSent. The worker owns its engine;
// its connection is published to the object only so that ClearAllMails can shut it down, and
// only the worker closes it.
#pragma once

#include "fastsender/cfastsender.h"
#include "security/wiped_text.h"
#include "smtp/exchanger_connect.h"
#include "smtp/smtp_engine.h"

#include <cstdint>
#include <string>

namespace quillpost {

class CFastSender::Worker {
public:
    Worker(CFastSender& owner, uint32_t threadId) : owner_(owner), threadId_(threadId) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();

    // Processes and reports one job, unless a stop interrupts it; clearEpoch is ClearAllMails'
    // count when the job left the queue.
    void Run(SendJob& job, uint64_t clearEpoch);
    // Whether a connection is kept open for the next job.
    bool HoldsConnection() const noexcept { return !keptRoute_.empty(); }
    // QUIT on the kept connection, if there is one, and close it.
    void EndKeptConnection();

private:
    // The stage of the dialogue a job is in; a failed job reports it.
    enum Stage : int32_t {
        kBeforeConnect = 1,
        kConnect = 2,
        kHello = 3,
        kSender = 4,
        kAuthentication = 5,
        kRecipients = 6,
        kData = 7,
    };
    struct Abandoned {};

    bool Stopped() const noexcept;
    void StopCheck() const;
    // An event, then a stop check: the event may have been dropped for a stop.
    template <class Fire>
    void Event(Fire fire) {
        fire();
        StopCheck();
    }
    void SetUp(const SendJob& job);
    void CloseConnection();
    bool ResolveServer(SendJob& job, std::string& text);
    // keptRoute: the route of the connection the worker kept from its last job, or empty.
    bool DeliverJob(SendJob& job, const std::string& keptRoute, int32_t& stage, std::string& text);
    // A direct-delivery job with SpecialFlags 0x00080000: each recipient domain in a transaction of
    // its own to its own exchangers; delivered only when every domain accepted.
    bool DeliverPerDomain(SendJob& job, int32_t& stage, std::string& text);
    // ConnectServers, or for a per-domain job the exchangers its domain's policies allow, each with
    // the TLS they demand (kept in connection for the rest of the job).
    bool ConnectJob(std::optional<ExchangerConnection>& connection);
    bool SendPipelinedEnvelope(const SendJob& job, bool keep, int32_t& stage, std::string& text);
    bool SendMessage(const SendJob& job, std::string& text, bool dataOpen);
    bool WritePickupFile(const SendJob& job, std::string& text);
    void WaitWhilePaused();
    std::string RouteOf(const SendJob& job) const;
    void SecretsOf(WipedText& secrets) const;
    void KeepOrClose(bool delivered, const std::string& route);

    CFastSender& owner_;
    const uint32_t threadId_;
    CSmtp engine_;
    uint64_t stopEpoch_ = 0;
    uint64_t clearEpoch_ = 0;
    // The route of the connection kept open after the last job; empty when none is kept.
    std::string keptRoute_;
    WipedText keptSecrets_;  // the passwords it was opened with
    bool refused_ = false;   // the job failed on a server's refusal, with the session still usable
    // While a per-domain job delivers to one domain: its name (an A-label), whose MTA-STS policy and
    // the exchangers' DANE records decide the TLS of the connection.
    std::string policyDomain_;
};

}  // namespace quillpost
