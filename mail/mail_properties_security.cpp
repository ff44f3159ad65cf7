// The TLS and proxy settings of the Mail object. They are stored in the engine; the TLS channel and
// the proxy tunnels that read them belong to the engine.
#include "mail/cmail.h"
#include "mail/property_access.h"

namespace quillpost {

using mail_detail::Cut;
using mail_detail::Give;
using mail_detail::GiveAnsi;

namespace {

// SocksProxyServer, SocksProxyUser, SocksProxyPassword: emptied first, then the first 250 bytes.
void StoreProxyText(std::string& field, BSTR value) {
    field = value ? std::string(Cut(AnsiFromBstr(value), 250)) : std::string();
}

}  // namespace

// A connection kept open from an earlier send was made with the old TLS setting: the next send
// connects anew, so that a message never leaves in plain text after TLS was asked for (and never
// goes on over a connection whose TLS session has been released).
HRESULT CMail::SSL_init(int32_t* pVal) {
    engine_.EnableSsl();
    reconnect_ = 1;
    return Give(pVal, 0);
}

HRESULT CMail::SSL_uninit() {
    engine_.DisableSsl();
    reconnect_ = 1;
    return S_OK;
}

HRESULT CMail::get_SSL_enabled(int32_t* pVal) { return Give(pVal, engine_.sslEnabled); }

HRESULT CMail::get_SSL_starttls(int32_t* pVal) { return Give(pVal, engine_.startTls); }
HRESULT CMail::put_SSL_starttls(int32_t newVal) {
    engine_.startTls = newVal > 0 ? 1 : 0;
    return S_OK;
}

HRESULT CMail::get_SSL_ignorecerterror(int32_t* pVal) { return Give(pVal, engine_.ignoreCertError); }
HRESULT CMail::put_SSL_ignorecerterror(int32_t newVal) {
    engine_.ignoreCertError = newVal > 0 ? 1 : 0;
    return S_OK;
}

HRESULT CMail::get_SocksProxyServer(BSTR* pVal) { return GiveAnsi(pVal, engine_.proxyServer); }
HRESULT CMail::put_SocksProxyServer(BSTR newVal) {
    StoreProxyText(engine_.proxyServer, newVal);
    return S_OK;
}

HRESULT CMail::get_SocksProxyUser(BSTR* pVal) { return GiveAnsi(pVal, engine_.proxyUser); }
HRESULT CMail::put_SocksProxyUser(BSTR newVal) {
    StoreProxyText(engine_.proxyUser, newVal);
    return S_OK;
}

HRESULT CMail::get_SocksProxyPassword(BSTR* pVal) { return GiveAnsi(pVal, engine_.proxyPassword); }
HRESULT CMail::put_SocksProxyPassword(BSTR newVal) {
    StoreProxyText(engine_.proxyPassword, newVal);
    return S_OK;
}

HRESULT CMail::get_SocksProxyPort(int32_t* pVal) { return Give(pVal, engine_.proxyPort); }
HRESULT CMail::put_SocksProxyPort(int32_t newVal) {
    if (newVal > 0) engine_.proxyPort = newVal;
    return S_OK;
}

HRESULT CMail::get_ProxyProtocol(int32_t* pVal) { return Give(pVal, engine_.proxyProtocol); }
HRESULT CMail::put_ProxyProtocol(int32_t newVal) {
    if (newVal >= 0 && newVal <= 2) engine_.proxyProtocol = newVal;
    return S_OK;
}

}  // namespace quillpost
