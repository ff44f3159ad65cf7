#include "smtp/exchanger_connect.h"

#include "platform/system/log_file.h"
#include "platform/text/text_util.h"
#include "smtp/dane.h"

namespace quillpost {

ExchangerConnection::ExchangerConnection(CSmtp& engine)
    : engine_(engine), sslEnabled_(engine.sslEnabled), startTls_(engine.startTls), ignoreCertError_(engine.ignoreCertError) {}

ExchangerConnection::~ExchangerConnection() { Restore(); }

void ExchangerConnection::Restore() {
    engine_.sslEnabled = sslEnabled_;
    engine_.startTls = startTls_;
    engine_.ignoreCertError = ignoreCertError_;
    engine_.daneRecords.reset();
}

bool ExchangerConnection::Connect(const std::vector<std::string>& exchangers, bool stsRequiresTls,
                                  const std::string& domain) {
    for (const std::string& exchanger : exchangers) {
        Restore();
        const DaneLookup dane = LookUpDane(exchanger, engine_.port, engine_.terminateFlag, engine_.timeoutMs);
        tlsDemanded_ = dane.kind != DaneLookup::Kind::kNotApplicable || stsRequiresTls;
        if (dane.kind == DaneLookup::Kind::kUnknown) {
            // DNSSEC could not tell whether the exchanger demands TLS: it is not used (RFC 7672 2.2).
            failure_ = "the TLSA lookup for " + dane.name + " failed, so " + exchanger + " is not used";
            WriteLogText(engine_.logPath, failure_ + "\r\n");
            continue;
        }
        if (dane.kind == DaneLookup::Kind::kApplies) {
            engine_.daneRecords = dane.records;
            engine_.sslEnabled = engine_.startTls = 1;
        } else if (stsRequiresTls) {
            engine_.sslEnabled = engine_.startTls = 1;
            engine_.ignoreCertError = 0;
        }
        engine_.serverList = exchanger;
        const bool connected = engine_.ConnectServers();
        engine_.serverList.clear();
        if (connected) return true;
        failure_ = OneLine(engine_.lastError);
        if (dane.kind == DaneLookup::Kind::kApplies)
            failure_ += " (DANE: " + exchanger + " publishes TLSA records at " + dane.name + ")";
        else if (stsRequiresTls)
            failure_ += " (the MTA-STS policy of " + domain + " requires TLS with a certificate valid for the exchanger)";
    }
    return false;
}

}  // namespace quillpost
