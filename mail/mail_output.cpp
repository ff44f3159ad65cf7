// The built message handed out: written to a file (SaveMail), as text (GetEmailContent, reading
// raw_Content), as its header block (GetEmailHeaders) or as bytes (GetEmailChunk). Each call builds
// the message anew; none sends anything.
#include "mail/build_guard.h"
#include "mail/cmail.h"
#include "mail/property_access.h"
#include "platform/automation/bytes_variant.h"
#include "platform/system/error_text.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace quillpost {

using mail_detail::GiveAnsi;
using mail_detail::GuardBuild;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

// Creates or overwrites the file with the bytes; 0, or the system error code of the step that
// failed. The close is checked too, since buffered bytes reach the disk only there.
uint32_t WriteWholeFile(const std::string& path, std::string_view bytes) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    // A file being created can be missing only a folder on its path.
    if (!file) return errno == ENOENT ? win_error::kPathNotFound : WinErrorFromErrno(errno);
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return WinErrorFromErrno(errno);
    if (std::fclose(file.release()) != 0) return WinErrorFromErrno(errno);
    return 0;
}

}  // namespace

HRESULT CMail::BuildFor(std::string& text, bool* signatureOk) {
    return GuardBuild([&] {
        const bool signedOk = composer_.BuildMessage(text, false, false);
        if (signatureOk) *signatureOk = signedOk;
    });
}

// A write that fails (a full disk, a quota) is reported like a file that can't be created, not as
// a saved message.
HRESULT CMail::SaveMail(BSTR strFile, int32_t* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    if (!strFile) {
        lastErrorDescription_ = NativeErrorText(win_error::kInvalidParameter, "[SaveMail.FileName]");
        return S_OK;
    }
    std::string text;
    bool signatureOk = true;
    if (const HRESULT hr = BuildFor(text, &signatureOk); Failed(hr)) return hr;
    if (!signatureOk) {
        lastErrorDescription_ = composer_.LastErrorText;
        return S_OK;
    }
    if (const uint32_t error = WriteWholeFile(Utf8FromBstr(strFile), text); error != 0) {
        composer_.LastErrorText = NativeErrorText(static_cast<int32_t>(error), "[SaveMail]");
        lastErrorDescription_ = composer_.LastErrorText;
        return S_OK;
    }
    *pVal = 0;
    return S_OK;
}

HRESULT CMail::GetEmailContent(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    std::string text;
    if (const HRESULT hr = BuildFor(text, nullptr); Failed(hr)) return hr;
    return GiveAnsi(pVal, text);
}

HRESULT CMail::get_raw_Content(BSTR* pVal) { return GetEmailContent(pVal); }

HRESULT CMail::GetEmailHeaders(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    std::string text;
    if (const HRESULT hr = GuardBuild([&] { composer_.BuildHeaderBlock(text, false); }); Failed(hr)) return hr;
    return GiveAnsi(pVal, text);
}

HRESULT CMail::GetEmailChunk(VARIANT* pVal) {
    if (!pVal) return E_POINTER;
    VariantInit(pVal);
    std::string text;
    if (const HRESULT hr = BuildFor(text, nullptr); Failed(hr)) return hr;
    BytesToVariant(text, pVal);
    return !text.empty() && pVal->vt == VT_EMPTY ? S_FALSE : S_OK;
}

}  // namespace quillpost
