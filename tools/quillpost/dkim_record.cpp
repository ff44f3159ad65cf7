// One record per key, printed in zone-file form, its text cut into strings of at most 255 bytes as DNS
// requires; verifiers join them again.
#include "tools/quillpost/dkim_record.h"

#include "compose/base64.h"
#include "platform/system/error_text.h"
#include "security/signing_settings.h"
#include "tools/quillpost/cli_error.h"

#include <iostream>
#include <vector>

namespace quillpost::cli {
namespace {

// A TXT string stores its length in a single byte, so 255 is the most one can hold.
constexpr size_t kMaxTxtString = 255;

// Gives the system's text for a code followed by the number itself; a code the system has no text
// for leaves just "(code 5)". Trailing line breaks are stripped because the callers put the result
// in the middle of a line.
std::string Reason(int32_t code) {
    // The lookup takes the code's unsigned form while the printed number stays signed: -1 is
    // looked up as 4294967295 and shown as -1.
    std::string text = SystemMessageText(static_cast<uint32_t>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) text += " ";
    return text + "(code " + std::to_string(code) + ")";
}

// The dot after the domain makes the name absolute, so a zone file does not append its own origin.
// A text of 400 bytes comes out as two quoted strings of 255 and 145. The text is written without
// escaping, which holds for the callers' fixed tags and base64.
void PrintRecord(const std::string& selector, const std::string& domain, const std::string& text) {
    std::cout << selector << "._domainkey." << domain << ". IN TXT (";
    for (size_t at = 0; at < text.size(); at += kMaxTxtString) std::cout << " \"" << text.substr(at, kMaxTxtString) << "\"";
    std::cout << " )\n";
}

}  // namespace

int RunDkimRecord(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << "usage: quillpost dkim-record SETTINGS-FILE\n"
                     "Prints the DNS TXT records that publish the keys of the settings file (the same file\n"
                     "as for quillpost send --dkim): the RSA key under dk_s, and with DKIMEd25519Key the\n"
                     "Ed25519 key under its own selector (DKIMEd25519Selector, else dk_s-ed25519).\n";
        return kExitOk;
    }
    if (arguments.size() != 1) throw UsageError("dkim-record takes one settings file");
    const std::string& file = arguments[0];
    SigningSettings settings;
    if (const uint32_t error = ReadSigningSettings(file, settings); error != 0) {
        std::cerr << "quillpost: cannot read " << file << ": " << Reason(static_cast<int32_t>(error)) << "\n";
        return kExitFailed;
    }
    // Selector and domain together form the record's name, so neither may be empty.
    if (settings.selector.empty() || settings.domain.empty()) {
        std::cerr << "quillpost: " << file << " names no selector (dk_s) or no domain (dk_d)\n";
        return kExitFailed;
    }
    // Any entry returned here stops the command before a key is loaded; all of them are printed
    // first, so the user sees them in one run.
    if (const std::vector<std::string> exposed = ExposedSecrets(settings, file); !exposed.empty()) {
        for (const std::string& text : exposed) std::cerr << "quillpost: " << text << "\n";
        return kExitFailed;
    }
    DkSigner signer;
    if (!LoadSigningKey(settings, signer)) {
        std::cerr << "quillpost: cannot load the signing key of " << file << ": " << Reason(signer.GetLastError())
                  << "\n";
        return kExitFailed;
    }
    // Tried before anything is printed, so a key that loads but cannot be prepared for RSA-SHA256
    // yields no record.
    if (!signer.Prepare(DkimAlgorithm::kRsaSha256)) {
        std::cerr << "quillpost: the signing key of " << file << " cannot sign: "
                  << (signer.GetLastReason().empty() ? Reason(signer.GetLastError()) : signer.GetLastReason()) << "\n";
        return kExitFailed;
    }
    PrintRecord(settings.selector, settings.domain, "v=DKIM1; k=rsa; p=" + EncodeBase64(signer.GetPublicKey()));
    // The second key is optional and gets its own signer. The RSA record is already on stdout by
    // now, so exit status 1 from this block can follow one printed record.
    if (!settings.ed25519Key.empty()) {
        DkSigner ed25519;
        if (!ed25519.LoadEd25519Key(settings.ed25519Key)) {
            std::cerr << "quillpost: cannot load the Ed25519 key of " << file << ": "
                      << (ed25519.GetLastReason().empty() ? Reason(ed25519.GetLastError()) : ed25519.GetLastReason())
                      << "\n";
            return kExitFailed;
        }
        PrintRecord(Ed25519Selector(settings), settings.domain,
                    "v=DKIM1; k=ed25519; p=" + EncodeBase64(ed25519.GetPublicKey()));
    }
    return kExitOk;
}

}  // namespace quillpost::cli
