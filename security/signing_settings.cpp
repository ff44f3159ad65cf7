// Loading both signers from a settings file. DomainKeys hashes the signed headers in message order;
// DKIM verifiers take a repeated name's instances from the bottom up (RFC 6376 5.4.2), so for DKIM
// the same h= list is paired with the instances in that order.
#include "security/signing_settings.h"

#include "compose/base64.h"
#include "compose/header_field.h"
#include "compose/smtp_message.h"
#include "platform/code_page.h"
#include "platform/log_file.h"
#include "platform/read_file.h"
#include "platform/text_util.h"
#include "security/cert_store.h"

#include <openssl/crypto.h>

#include <array>
#include <cstdio>
#include <vector>

namespace quillpost {
namespace {

constexpr size_t kMaxSettingsFile = 10240;
constexpr std::array<std::string_view, 7> kSignedNames = {"message-id", "from",         "to",          "subject",
                                                          "date",       "mime-version", "content-type"};

void LogFailure(const CSmtpMessage& composer, const char* format, int32_t code) {
    char text[96];
    std::snprintf(text, sizeof text, format, code);
    WriteLogText(composer.LogPath, text);
}

std::string SettingValue(std::string_view text, std::string_view key) { return GetHeaderField(text, key).value; }

// The password as OpenSSL reads it (UTF-8), from the system ANSI code page it is written in.
void PasswordAsUtf8(const WipedText& ansi, WipedText& utf8) {
    if (SystemAnsiCodePage() == CP_UTF8) {
        utf8.Assign(ansi.str());
        return;
    }
    std::optional<std::u16string> wide = MultiByteToWide(0, ansi.str());
    if (!wide) {
        utf8.Assign(ansi.str());
        return;
    }
    std::optional<std::string> converted = WideToMultiByte(CP_UTF8, *wide);
    OPENSSL_cleanse(wide->data(), wide->size() * sizeof(char16_t));
    utf8.Assign(converted ? *converted : ansi.str());
    if (converted) OPENSSL_cleanse(converted->data(), converted->size());
}

struct SignedHeader {
    std::string_view name;  // lower case, from kSignedNames
    std::string line;       // the raw field with its continuation lines, ending in one CR LF
};

// The candidate fields of the header block in message order, up to its first empty line.
std::vector<SignedHeader> SignedHeaders(std::string_view block) {
    std::vector<SignedHeader> headers;
    size_t start = 0;
    while (start < block.size() && block[start] != '\r' && block[start] != '\n') {
        size_t end = block.find('\n', start);
        while (end != std::string_view::npos && end + 1 < block.size() && (block[end + 1] == ' ' || block[end + 1] == '\t'))
            end = block.find('\n', end + 1);
        end = end == std::string_view::npos ? block.size() : end + 1;
        const std::string_view field = block.substr(start, end - start);
        const size_t colon = field.find(':');
        const size_t lineEnd = field.find('\n');
        if (field[0] != ' ' && field[0] != '\t' && colon != std::string_view::npos && colon < lineEnd) {
            for (std::string_view candidate : kSignedNames) {
                if (!EqualsIgnoreCase(field.substr(0, colon), candidate)) continue;
                std::string line(TrimView(field, "\r\n"));
                line += "\r\n";
                headers.push_back({candidate, std::move(line)});
                break;
            }
        }
        start = end;
    }
    return headers;
}

// For each position of the h= list, which instance of its name a DKIM verifier takes: the j-th
// listing of a name takes the j-th instance counted from the bottom.
std::string DkimHeaderData(const std::vector<SignedHeader>& headers) {
    std::string data;
    for (size_t i = 0; i < headers.size(); ++i) {
        size_t listedBefore = 0;
        for (size_t k = 0; k < i; ++k) listedBefore += headers[k].name == headers[i].name;
        size_t skip = listedBefore;
        for (size_t k = headers.size(); k-- > 0;) {
            if (headers[k].name != headers[i].name) continue;
            if (skip-- == 0) {
                data += headers[k].line;
                break;
            }
        }
    }
    return data;
}

}  // namespace

uint32_t ReadSigningSettings(const std::string& path, SigningSettings& settings) {
    WipedText file;
    if (const uint32_t error = ReadFileBytes(path, file.str(), kMaxSettingsFile); error != 0) return error;
    const std::string_view text = TrimView(file.str());
    settings.selector = SettingValue(text, "dk_s");
    settings.domain = SettingValue(text, "dk_d");
    settings.pfxPath = SettingValue(text, "PFXPath");
    HeaderField password = GetHeaderField(text, "PFXPassword");
    settings.pfxPassword.Assign(password.value);
    OPENSSL_cleanse(password.value.data(), password.value.size());
    settings.certStore = SettingValue(text, "CertStore");
    settings.certStoreName = SettingValue(text, "CertStoreName");
    settings.certSubjectName = SettingValue(text, "CertSubjectName");
    settings.dkimWanted = StartsWithIgnoreCase(SettingValue(text, "DKIMSupport"), "yes");
    return 0;
}

bool LoadSigningKey(SigningSettings& settings, DkSigner& signer) {
    if (settings.pfxPath.empty()) {
        const uint32_t location =
            EqualsIgnoreCase(settings.certStore, "machine") ? kStoreLocationLocalMachine : kStoreLocationCurrentUser;
        return signer.LoadFromStore(settings.certSubjectName, location, settings.certStoreName);
    }
    WipedText password;
    PasswordAsUtf8(settings.pfxPassword, password);
    settings.pfxPassword.Wipe();
    return signer.LoadFromPfx(settings.pfxPath, password.str());
}

bool LoadSigningSettings(CSmtpMessage& composer, DkSigner& dk, DkSigner& dkim, std::string_view headerBlock,
                         const std::string& settingsFile, bool& dkimWanted) {
    dkimWanted = false;
    SigningSettings settings;
    if (const uint32_t error = ReadSigningSettings(settingsFile, settings); error != 0) {
        LogFailure(composer, "%d Failed to read DK file\r\n", static_cast<int32_t>(error));
        return false;
    }
    // A signature without s= and d= names no key: every verifier rejects it, so none is made.
    if (settings.selector.empty() || settings.domain.empty()) {
        LogFailure(composer, "%d Failed to read DK selector or domain\r\n", 0);
        return false;
    }
    dk.selector = dkim.selector = settings.selector;
    dk.domain = dkim.domain = settings.domain;

    if (!LoadSigningKey(settings, dk)) {
        LogFailure(composer, "%d Failed to load DK certificate\r\n", dk.GetLastError());
        return false;
    }
    composer.DK_PublicKey = EncodeBase64(dk.GetPublicKey());

    if (settings.dkimWanted) dkim.ShareKeyOf(dk);
    if (!dk.Prepare()) {
        LogFailure(composer, "%d Failed to prepare DK signature\r\n", dk.GetLastError());
        return false;
    }
    if (settings.dkimWanted && !dkim.Prepare()) {
        LogFailure(composer, "%d Failed to prepare DK signature\r\n", dkim.GetLastError());
        return false;
    }

    const std::vector<SignedHeader> headers = SignedHeaders(headerBlock);
    std::string list = "h=";
    std::string data;
    for (const SignedHeader& header : headers) {
        if (&header != &headers.front()) list += ':';
        list += header.name;
        data += header.line;
    }
    if (!dk.HashData(data)) {
        LogFailure(composer, "%d Failed to prepare DK signature\r\n", dk.GetLastError());
        return false;
    }
    dk.headerList = list;
    if (settings.dkimWanted) {
        if (!dkim.HashData(DkimHeaderData(headers))) {
            LogFailure(composer, "%d Failed to prepare DK signature\r\n", dkim.GetLastError());
            return false;
        }
        dkim.headerList = list;
    }
    dkimWanted = settings.dkimWanted;
    return true;
}

}  // namespace quillpost
