// Connecting to a recipient domain's exchangers, each with the TLS its domain demands: what its
// DNSSEC-authenticated TLSA records say (DANE), else what the domain's MTA-STS policy says, else the
// engine's own settings, which are put back when the object goes.
#pragma once

#include "smtp/smtp_engine.h"

#include <string>
#include <vector>

namespace quillpost {

class ExchangerConnection {
public:
    explicit ExchangerConnection(CSmtp& engine);
    ~ExchangerConnection();
    ExchangerConnection(const ExchangerConnection&) = delete;
    ExchangerConnection& operator=(const ExchangerConnection&) = delete;

    // Tries the exchangers in order until one connects. stsRequiresTls: the domain's MTA-STS policy
    // is in enforce mode. False with failure (one line) when none did.
    bool Connect(const std::vector<std::string>& exchangers, bool stsRequiresTls, const std::string& domain);
    const std::string& failure() const { return failure_; }
    // Whether the last attempt was held to TLS by DANE or MTA-STS, so that its failure is no verdict
    // on the message: a later attempt may pass.
    bool TlsDemanded() const { return tlsDemanded_; }

private:
    void Restore();

    CSmtp& engine_;
    const int32_t sslEnabled_, startTls_, ignoreCertError_;
    std::string failure_;
    bool tlsDemanded_ = false;
};

}  // namespace quillpost
