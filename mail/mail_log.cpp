// The Mail object's log members: the log file's path (kept by the engine, its connection and the
// composer), the log level, WriteLog, and the Version text. The log writer itself is the platform's.
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "platform/system/log_file.h"

namespace quillpost {

using mail_detail::Give;
using mail_detail::GiveUtf8;

HRESULT CMail::get_LogFileName(BSTR* pVal) { return GiveUtf8(pVal, engine_.logPath); }
HRESULT CMail::put_LogFileName(BSTR newVal) {
    std::string path = newVal ? Utf8FromBstr(newVal) : std::string();
    if (path.size() >= 251) return S_OK;
    engine_.logPath = path;
    engine_.socket.logPath = path;
    composer_.LogPath = std::move(path);
    return S_OK;
}

HRESULT CMail::get_LogLevel(int32_t* pVal) { return Give(pVal, engine_.logLevel); }
HRESULT CMail::put_LogLevel(int32_t newVal) {
    engine_.logLevel = newVal;
    return S_OK;
}

HRESULT CMail::get_Version(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = SysAllocString(u"Quillpost ActiveX Object V5.0.0.1");
    return S_OK;
}

HRESULT CMail::WriteLog(BSTR LogContent) {
    if (LogContent) WriteLogText(engine_.logPath, AnsiFromBstr(LogContent));
    return S_OK;
}

}  // namespace quillpost
