// The Mail object's use of the exchanger lookup: the server list of a message sent without
// ServerAddr, and the GetEmailServer and GetAllEmailServers methods.
#include "mail/delivery_server_list.h"

#include "mail/cmail.h"
#include "platform/system/error_text.h"
#include "platform/text/text_rules.h"
#include "smtp/mx_lookup.h"

#include <vector>

namespace quillpost {
namespace {

const Recipient* FirstRecipient(const CSmtpMessage& message) {
    for (const auto* list : {&message.ToList, &message.CcList, &message.BccList})
        if (!list->empty()) return &list->front();
    return nullptr;
}

std::string Joined(const std::vector<std::string>& servers, size_t count) {
    std::string list;
    for (size_t i = 0; i < count && i < servers.size(); ++i) {
        if (i > 0) list += ';';
        list += servers[i];
    }
    return list;
}

}  // namespace

std::vector<std::string> DomainExchangers(const std::string& address, bool tryAll, std::string& failureText,
                                          const std::atomic<int32_t>* stopFlag, uint32_t timeoutMs) {
    std::vector<std::string> servers;
    uint32_t errorCode = 0;
    if (!QueryMx(address, servers, errorCode, stopFlag, timeoutMs)) {
        failureText = NativeErrorText(static_cast<int32_t>(errorCode), "[QueryServer]");
        return {};
    }
    if (!tryAll) servers.resize(1);
    return servers;
}

std::string ServerList(const std::vector<std::string>& servers) { return Joined(servers, servers.size()); }

std::string DeliveryServerList(const CSmtpMessage& message, bool tryAll, std::string& failureText,
                               const std::atomic<int32_t>* stopFlag, uint32_t timeoutMs) {
    const Recipient* first = FirstRecipient(message);
    if (!first || first->address.empty()) return {};
    return ServerList(DomainExchangers(first->address, tryAll, failureText, stopFlag, timeoutMs));
}

HRESULT CMail::GetEmailServer(BSTR EmailAddr, BSTR* pVal) {
    return AnswerExchangers(EmailAddr, pVal, false);
}

HRESULT CMail::GetAllEmailServers(BSTR EmailAddr, BSTR* pVal) {
    return AnswerExchangers(EmailAddr, pVal, true);
}

// pVal is written only on success; the last error code is never touched, and a success leaves the
// description as it was.
HRESULT CMail::AnswerExchangers(BSTR EmailAddr, BSTR* pVal, bool all) {
    if (!pVal) return E_POINTER;
    if (!EmailAddr) return S_OK;
    const std::string address = AnsiFromBstr(EmailAddr);
    if (address.size() >= 251) return S_OK;
    std::vector<std::string> servers;
    uint32_t errorCode = 0;
    if (!QueryMx(address, servers, errorCode, nullptr, engine_.timeoutMs)) {
        lastErrorDescription_ =
            NativeErrorText(static_cast<int32_t>(errorCode), all ? "[GetAllEmailServers]" : "[GetEmailServer]");
        return S_OK;
    }
    *pVal = BstrFromAnsi(Joined(servers, all ? servers.size() : 1));
    return S_OK;
}

}  // namespace quillpost
