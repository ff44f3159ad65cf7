// Filling a SendJob: from a Mail object through its IMail getters, or from a message file. The
// message goes in as the bytes the Mail object builds (GetEmailChunk), never through UTF-16 and
// back, which would change 8-bit text and break signatures; a message that cannot be built makes
// no job, rather than an empty message that would be reported as delivered.
#include "fastsender/send_job.h"

#include "compose/text_layout.h"
#include "platform/automation/bytes_variant.h"
#include "platform/system/read_file.h"
#include "platform/text/text_rules.h"

#include <new>

namespace quillpost {
namespace {

// Reads one integer property through a pointer to its getter. When the getter fails the result is
// fallback, even if value was already written to. BuildJob passes no fallback, so there a failed
// read gives 0 and replaces the default set in SendJob.
int32_t ReadLong(IMail* mail, HRESULT (IMail::*get)(int32_t*), int32_t fallback = 0) {
    int32_t value = fallback;
    return Succeeded((mail->*get)(&value)) ? value : fallback;
}

// The getter's result code is not looked at: a value still null after the call reads as empty
// text, so convert is handed only non-null strings.
template <class Convert>
std::string ReadText(IMail* mail, HRESULT (IMail::*get)(BSTR*), Convert convert) {
    Bstr value;
    (mail->*get)(value.Out());
    return value.IsNull() ? std::string() : convert(value.get());
}

std::string Ansi(IMail* mail, HRESULT (IMail::*get)(BSTR*)) { return ReadText(mail, get, AnsiFromBstr); }

// Copies by SysStringLen, not up to a NUL, so a parameter with embedded NULs keeps its whole
// length.
Bstr CopyParam(BSTR tParam) { return tParam ? Bstr(std::u16string_view(tParam, SysStringLen(tParam))) : Bstr(); }

}  // namespace

// A property that cannot be read does not stop the job, but a failed copy of tParam or a failed
// message does. Running out of memory also gives null; other exceptions pass to the caller.
std::unique_ptr<SendJob> BuildJob(IMail* mail, int32_t nKey, BSTR tParam, bool withContent,
                                  const std::string* pickupPath) {
    if (!mail) return nullptr;
    try {
        auto job = std::make_unique<SendJob>();
        if (pickupPath) job->pickupPath = *pickupPath;
        job->nKey = nKey;
        job->sslEnabled = ReadLong(mail, &IMail::get_SSL_enabled);
        job->sslIgnoreCertError = ReadLong(mail, &IMail::get_SSL_ignorecerterror);
        job->sslStartTls = ReadLong(mail, &IMail::get_SSL_starttls);
        job->authType = ReadLong(mail, &IMail::get_AuthType);
        job->wrapEmailAddr = ReadLong(mail, &IMail::get_WrapEmailAddr);
        job->serverPort = ReadLong(mail, &IMail::get_ServerPort);
        job->timeoutSeconds = ReadLong(mail, &IMail::get_Timeout);
        job->specialFlags = ReadLong(mail, &IMail::get_SpecialFlags);
        job->logLevel = ReadLong(mail, &IMail::get_LogLevel);
        job->deliveryNotification = ReadLong(mail, &IMail::get_DeliveryNotification);
        job->proxyPort = ReadLong(mail, &IMail::get_SocksProxyPort);
        job->proxyProtocol = ReadLong(mail, &IMail::get_ProxyProtocol);
        job->serverAddr = Ansi(mail, &IMail::get_ServerAddr);
        // Keeps at most the first 32 bytes; shorter or empty text passes unchanged.
        job->localIp = Ansi(mail, &IMail::get_LocalIP).substr(0, 32);
        job->userName = Ansi(mail, &IMail::get_UserName);
        job->password.Assign(Ansi(mail, &IMail::get_Password));
        job->senderAddr = Ansi(mail, &IMail::GetSenderAddr);
        // Converted to UTF-8, unlike the other texts, because SendJob holds this file name as
        // UTF-8.
        job->logFileName = ReadText(mail, &IMail::get_LogFileName, Utf8FromBstr);
        job->proxyServer = Ansi(mail, &IMail::get_SocksProxyServer);
        job->proxyUser = Ansi(mail, &IMail::get_SocksProxyUser);
        job->proxyPassword.Assign(Ansi(mail, &IMail::get_SocksProxyPassword));
        job->recipients = Ansi(mail, &IMail::GetAllRecipients);
        job->tParam = CopyParam(tParam);
        // A null copy of a non-null parameter means the copy failed, so no job is made that would
        // carry null in its place.
        if (tParam && job->tParam.IsNull()) return nullptr;
        // Without content the optional stays unset, which is how a Test job differs from one with
        // a message.
        if (withContent) {
            Variant bytes;
            if (Failed(mail->GetEmailChunk(&bytes))) return nullptr;
            std::string content;
            if (!VariantToBytes(bytes, content) || content.empty()) return nullptr;
            job->content = std::move(content);
        }
        return job;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<SendJob> BuildEmlJob(BSTR fileName, BSTR senderAddr, BSTR recipientAddrs, int32_t nKey, BSTR tParam) {
    if (!fileName || !senderAddr || !recipientAddrs) return nullptr;
    try {
        std::string bytes;
        // ReadFileBytes gives 0 on success. The file is read before the job is made, so a bad file
        // costs nothing more.
        if (ReadFileBytes(Utf8FromBstr(fileName), bytes) != 0 || bytes.empty()) return nullptr;
        auto job = std::make_unique<SendJob>();
        // serverAddr stays empty here, as do the login, proxy and TLS settings, which keep their
        // SendJob defaults.
        job->serverPort = 25;
        job->wrapEmailAddr = 1;
        // Cuts the sender to 259 bytes, while the recipient list below is taken whole.
        job->senderAddr = AnsiFromBstr(senderAddr).substr(0, 259);
        job->recipients = AnsiFromBstr(recipientAddrs);
        job->nKey = nKey;
        job->tParam = CopyParam(tParam);
        if (tParam && job->tParam.IsNull()) return nullptr;
        // The text ends at its first NUL byte, as a C string would.
        if (const size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
        // Runs after the cut, so "a\nb", a NUL and "c" become "a\r\nb".
        job->content = NormalizeLineBreaks(bytes);
        return job;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace quillpost
