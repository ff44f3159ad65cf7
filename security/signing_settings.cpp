// Reading the settings file and loading the keys it names.
#include "security/signing_settings.h"

#include "compose/header_field.h"
#include "platform/system/read_file.h"
#include "platform/text/code_page.h"
#include "platform/text/text_util.h"
#include "security/cert_store.h"

#include <openssl/crypto.h>

#include <sys/stat.h>

#include <cstdio>

namespace quillpost {
namespace {

// Turns the header-style settings text into a SigningSettings, checks the DKIM choices in it and
// hands the RSA key source to a DkSigner. ReadSigningSettings fills the struct that the other
// functions work from; ReadDkimChoices and ExposedSecrets only read it, while LoadSigningKey
// empties its password when it loads a PFX. ExposedSecrets therefore has to run before
// LoadSigningKey, or it no longer sees that the settings file holds a password. Text that carries
// the password is kept in WipedText or cleansed by hand.
constexpr size_t kMaxSettingsFile = 10240;

std::string SettingValue(std::string_view text, std::string_view key) { return GetHeaderField(text, key).value; }

// The password as OpenSSL reads it (UTF-8), from the system ANSI code page it is written in.
void PasswordAsUtf8(const WipedText& ansi, WipedText& utf8) {
    if (SystemAnsiCodePage() == CP_UTF8) {
        utf8.Assign(ansi.str());
        return;
    }
    // The conversion goes through UTF-16; if either half fails, the password is passed on byte for
    // byte as it was written.
    std::optional<std::u16string> wide = MultiByteToWide(0, ansi.str());
    if (!wide) {
        utf8.Assign(ansi.str());
        return;
    }
    std::optional<std::string> converted = WideToMultiByte(CP_UTF8, *wide);
    // size() counts 16-bit units and the cleanse takes bytes: 8 units are 16 bytes. It comes
    // before the result is looked at, so the wide copy is wiped on failure too.
    OPENSSL_cleanse(wide->data(), wide->size() * sizeof(char16_t));
    utf8.Assign(converted ? *converted : ansi.str());
    if (converted) OPENSSL_cleanse(converted->data(), converted->size());
}

// An unknown word returns false and leaves relaxed as it was.
bool ReadCanonicalization(std::string_view text, bool& relaxed) {
    if (EqualsIgnoreCase(text, "simple")) relaxed = false;
    else if (EqualsIgnoreCase(text, "relaxed")) relaxed = true;
    else return false;
    return true;
}

// "FILE holds a secret and other users can read it (mode 0644); chmod 600 FILE", or empty.
std::string ReadableByOthers(const std::string& path, std::string_view what) {
    struct stat status {};
    // Only the read bits of group and others count: 0640 is reported, 0620 is not. A file that
    // stat cannot examine yields no sentence.
    if (::stat(path.c_str(), &status) != 0 || (status.st_mode & (S_IRGRP | S_IROTH)) == 0) return {};
    // The mask drops the file type bits, so 0100644 prints as "0644"; at most four octal digits
    // and the terminator fit.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return path + " " + std::string(what) + " and other users can read it (mode " + mode + "); chmod 600 " + path;
}

}  // namespace

uint32_t ReadSigningSettings(const std::string& path, SigningSettings& settings) {
    WipedText file;
    // A failed read returns before any setting is assigned, so settings keeps what it held.
    if (const uint32_t error = ReadFileBytes(path, file.str(), kMaxSettingsFile); error != 0) return error;
    const std::string_view text = TrimView(file.str());
    settings.selector = SettingValue(text, "dk_s");
    settings.domain = SettingValue(text, "dk_d");
    settings.pfxPath = SettingValue(text, "PFXPath");
    // Held in a named variable, unlike the other values, so that this plain copy can be cleansed
    // once pfxPassword has its own.
    HeaderField password = GetHeaderField(text, "PFXPassword");
    settings.pfxPassword.Assign(password.value);
    OPENSSL_cleanse(password.value.data(), password.value.size());
    settings.certStore = SettingValue(text, "CertStore");
    settings.certStoreName = SettingValue(text, "CertStoreName");
    settings.certSubjectName = SettingValue(text, "CertSubjectName");
    settings.dkimWanted = StartsWithIgnoreCase(SettingValue(text, "DKIMSupport"), "yes");
    settings.dkimAlgorithm = SettingValue(text, "DKIMAlgorithm");
    settings.canonicalization = SettingValue(text, "DKIMCanonicalization");
    settings.ed25519Key = SettingValue(text, "DKIMEd25519Key");
    settings.ed25519Selector = SettingValue(text, "DKIMEd25519Selector");
    return 0;
}

std::string DkimChoices::CanonicalizationTag() const {
    return std::string(relaxedHeaders ? "relaxed/" : "simple/") + (relaxedBody ? "relaxed" : "simple");
}

// A non-empty result can leave choices half filled: "relaxed/other" sets relaxedHeaders before the
// body word is refused.
std::string ReadDkimChoices(const SigningSettings& settings, DkimChoices& choices) {
    const std::string_view algorithm = settings.dkimAlgorithm;
    // With ed25519-sha256 and a key, no branch assigns rsaAlgorithm, so it keeps its default of
    // rsa-sha256.
    if (algorithm.empty() || EqualsIgnoreCase(algorithm, "rsa-sha256")) choices.rsaAlgorithm = DkimAlgorithm::kRsaSha256;
    else if (EqualsIgnoreCase(algorithm, "rsa-sha1")) choices.rsaAlgorithm = DkimAlgorithm::kRsaSha1;
    else if (!EqualsIgnoreCase(algorithm, "ed25519-sha256"))
        return "DKIMAlgorithm " + settings.dkimAlgorithm + " is none of rsa-sha256, rsa-sha1, ed25519-sha256";
    else if (settings.ed25519Key.empty())
        return "DKIMAlgorithm ed25519-sha256 needs DKIMEd25519Key";
    // The key alone decides this, so rsa-sha1 with a DKIMEd25519Key also sets it.
    choices.ed25519 = !settings.ed25519Key.empty();

    // "header/body"; one word alone is the header's, with a simple body (RFC 6376 3.5, c=).
    const std::string_view text =
        settings.canonicalization.empty() ? std::string_view("simple/simple") : std::string_view(settings.canonicalization);
    const size_t slash = text.find('/');
    // "relaxed" has no slash, so the whole text is the header word and the body becomes simple;
    // "relaxed/" has an empty body word and is refused.
    if (!ReadCanonicalization(TrimView(text.substr(0, slash)), choices.relaxedHeaders) ||
        !ReadCanonicalization(slash == std::string_view::npos ? "simple" : TrimView(text.substr(slash + 1)),
                              choices.relaxedBody)) {
        return "DKIMCanonicalization " + settings.canonicalization +
               " is none of simple/simple, relaxed/relaxed, relaxed/simple, simple/relaxed";
    }
    return {};
}

std::string Ed25519Selector(const SigningSettings& settings) {
    return settings.ed25519Selector.empty() ? settings.selector + "-ed25519" : settings.ed25519Selector;
}

std::vector<std::string> ExposedSecrets(const SigningSettings& settings, const std::string& settingsPath) {
    std::vector<std::string> exposed;
    if (!settings.pfxPassword.str().empty()) {
        if (std::string text = ReadableByOthers(settingsPath, "holds PFXPassword"); !text.empty())
            exposed.push_back(std::move(text));
    }
    if (!settings.ed25519Key.empty()) {
        if (std::string text = ReadableByOthers(settings.ed25519Key, "(DKIMEd25519Key) is a private key"); !text.empty())
            exposed.push_back(std::move(text));
    }
    return exposed;
}

bool LoadSigningKey(SigningSettings& settings, DkSigner& signer) {
    if (settings.pfxPath.empty()) {
        // Any value but "machine", an empty one included, selects the current user's store.
        const uint32_t location =
            EqualsIgnoreCase(settings.certStore, "machine") ? kStoreLocationLocalMachine : kStoreLocationCurrentUser;
        return signer.LoadFromStore(settings.certSubjectName, location, settings.certStoreName);
    }
    WipedText password;
    PasswordAsUtf8(settings.pfxPassword, password);
    // The converted copy is all the load needs, and its destructor wipes it on return. A second
    // PFX load needs the settings read again.
    settings.pfxPassword.Wipe();
    return signer.LoadFromPfx(settings.pfxPath, password.str());
}

}  // namespace quillpost
