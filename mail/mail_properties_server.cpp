// The server and connection properties: values held in the engine (server list, port,
// credentials, time-out, names, envelope options) and the Mail object's own switches
// (KeepConnection, TryAllSmtpServers, Asynchronous). ServerAddr and ServerPort mark a kept
// connection as stale.
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "platform/text/text_util.h"

#include <cstdlib>
#include <limits>

namespace quillpost {

using mail_detail::BstrChars;
using mail_detail::Give;
using mail_detail::GiveAnsi;

namespace {

// UserName, Password: emptied first, then a value of fewer than 251 bytes.
void StoreCredential(std::string& field, BSTR value) {
    field.clear();
    if (!value) return;
    std::string text = AnsiFromBstr(value);
    if (text.size() < 251) field = std::move(text);
}

}  // namespace

HRESULT CMail::get_ServerAddr(BSTR* pVal) { return GiveAnsi(pVal, engine_.serverList); }
HRESULT CMail::put_ServerAddr(BSTR newVal) {
    if (!newVal) {
        engine_.serverList.clear();
        return S_OK;
    }
    const std::string text = AnsiFromBstr(newVal);
    if (text.size() >= 251) return S_OK;
    std::string list = Trim(text);
    if (const size_t space = list.rfind(' '); space != std::string::npos) {
        if (const auto port = PositiveDecimal(list.c_str() + space + 1)) engine_.port = *port;
        list = Trim(std::string_view(list).substr(0, space));
    }
    engine_.serverList = std::move(list);
    reconnect_ = 1;
    return S_OK;
}

HRESULT CMail::get_ServerPort(int32_t* pVal) { return Give(pVal, engine_.port); }
HRESULT CMail::put_ServerPort(int32_t newVal) {
    engine_.port = newVal;
    reconnect_ = 1;
    return S_OK;
}

HRESULT CMail::get_UserName(BSTR* pVal) { return GiveAnsi(pVal, engine_.userName); }
HRESULT CMail::put_UserName(BSTR newVal) {
    StoreCredential(engine_.userName, newVal);
    return S_OK;
}

HRESULT CMail::get_Password(BSTR* pVal) { return GiveAnsi(pVal, engine_.password); }
HRESULT CMail::put_Password(BSTR newVal) {
    StoreCredential(engine_.password, newVal);
    return S_OK;
}

HRESULT CMail::get_AuthType(int32_t* pVal) { return Give(pVal, engine_.authType); }
HRESULT CMail::put_AuthType(int32_t newVal) {
    if (newVal >= -1 && newVal <= 4) engine_.authType = newVal;
    return S_OK;
}

HRESULT CMail::get_Timeout(int32_t* pVal) { return Give(pVal, static_cast<int32_t>(engine_.timeoutMs / 1000)); }
// Held in milliseconds: the seconds are taken as 64-bit so that neither the absolute value of the
// most negative number nor the product can overflow; a time-out beyond the field's range keeps the
// longest whole-second time-out it can hold.
HRESULT CMail::put_Timeout(int32_t newVal) {
    if (newVal == 0) return S_OK;
    constexpr int64_t kLongestSeconds = std::numeric_limits<uint32_t>::max() / 1000;
    const int64_t seconds = std::min<int64_t>(std::llabs(static_cast<int64_t>(newVal)), kLongestSeconds);
    engine_.timeoutMs = static_cast<uint32_t>(seconds * 1000);
    composer_.ResourceTimeoutMs = engine_.timeoutMs;
    return S_OK;
}

HRESULT CMail::get_ComputerName(BSTR* pVal) { return GiveAnsi(pVal, engine_.computerName); }
HRESULT CMail::put_ComputerName(BSTR newVal) {
    if (!newVal) {
        engine_.computerName.clear();
    } else if (BstrChars(newVal) <= 128) {
        engine_.computerName = AnsiFromBstr(newVal);
    } else {
        return S_OK;
    }
    composer_.ComputerName = Trim(engine_.computerName);
    return S_OK;
}

HRESULT CMail::get_LocalIP(BSTR* pVal) { return GiveAnsi(pVal, engine_.localIp); }
HRESULT CMail::put_LocalIP(BSTR newVal) {
    engine_.localIp.clear();
    if (newVal && BstrChars(newVal) < 251) engine_.localIp = AnsiFromBstr(newVal);
    return S_OK;
}

HRESULT CMail::get_WrapEmailAddr(int32_t* pVal) { return Give(pVal, engine_.wrapAddresses); }
HRESULT CMail::put_WrapEmailAddr(int32_t newVal) {
    engine_.wrapAddresses = newVal > 0 ? 1 : 0;
    return S_OK;
}

HRESULT CMail::get_DeliveryNotification(int32_t* pVal) {
    return Give(pVal, static_cast<int32_t>(engine_.dsnFlags));
}
HRESULT CMail::put_DeliveryNotification(int32_t newVal) {
    engine_.dsnFlags = static_cast<uint32_t>(newVal);
    return S_OK;
}

HRESULT CMail::get_KeepConnection(int32_t* pVal) { return Give(pVal, keepConnection_); }
HRESULT CMail::put_KeepConnection(int32_t newVal) {
    keepConnection_ = newVal != 0 ? 1 : 0;
    return S_OK;
}

HRESULT CMail::get_TryAllSmtpServers(int32_t* pVal) { return Give(pVal, tryAllSmtpServers_); }
HRESULT CMail::put_TryAllSmtpServers(int32_t newVal) {
    tryAllSmtpServers_ = newVal > 0 ? 1 : 0;
    return S_OK;
}

HRESULT CMail::get_Asynchronous(int32_t* pVal) { return Give(pVal, asynchronous_); }
HRESULT CMail::put_Asynchronous(int32_t newVal) {
    asynchronous_ = newVal != 0 ? 1 : 0;
    return S_OK;
}

}  // namespace quillpost
