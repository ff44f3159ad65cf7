// The record is printed in zone-file form, its text cut into strings of at most 255 bytes as DNS
// requires; verifiers join them again.
#include "tools/quillpost/dkim_record.h"

#include "compose/base64.h"
#include "platform/error_text.h"
#include "security/signing_settings.h"
#include "tools/quillpost/cli_error.h"

#include <iostream>

namespace quillpost::cli {
namespace {

constexpr size_t kMaxTxtString = 255;

// The line ends that system messages may carry are cut so that the code follows on the same line:
// "Access denied" with code 5 becomes "Access denied (code 5)". Without a message only the code is
// left.
std::string Reason(int32_t code) {
    std::string text = SystemMessageText(static_cast<uint32_t>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) text += " ";
    return text + "(code " + std::to_string(code) + ")";
}

}  // namespace

// Everything that can fail comes before the first write of the record, so stdout never holds part
// of one after an error.
int RunDkimRecord(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << "usage: quillpost dkim-record SETTINGS-FILE\n"
                     "Prints the DNS TXT record that publishes the key of the settings file (the same file\n"
                     "as for quillpost send --dkim).\n";
        return kExitOk;
    }
    if (arguments.size() != 1) throw UsageError("dkim-record takes one settings file");
    const std::string& file = arguments[0];
    SigningSettings settings;
    if (const uint32_t error = ReadSigningSettings(file, settings); error != 0) {
        std::cerr << "quillpost: cannot read " << file << ": " << Reason(static_cast<int32_t>(error)) << "\n";
        return kExitFailed;
    }
    // Both are needed for the name of the record, as in s1._domainkey.example.com for selector s1.
    if (settings.selector.empty() || settings.domain.empty()) {
        std::cerr << "quillpost: " << file << " names no selector (dk_s) or no domain (dk_d)\n";
        return kExitFailed;
    }
    DkSigner signer;
    if (!LoadSigningKey(settings, signer)) {
        std::cerr << "quillpost: cannot load the signing key of " << file << ": " << Reason(signer.GetLastError())
                  << "\n";
        return kExitFailed;
    }
    const std::string text = "v=DKIM1; k=rsa; p=" + EncodeBase64(signer.GetPublicKey());
    // The dot after the domain makes the name absolute, so a zone file does not append its own
    // origin to it.
    std::cout << settings.selector << "._domainkey." << settings.domain << ". IN TXT (";
    // Cuts by position alone: a text of 600 bytes gives strings of 255, 255 and 90. The space
    // stands outside the quotes and so does not become part of the joined value.
    for (size_t at = 0; at < text.size(); at += kMaxTxtString) std::cout << " \"" << text.substr(at, kMaxTxtString) << "\"";
    std::cout << " )\n";
    return kExitOk;
}

}  // namespace quillpost::cli
