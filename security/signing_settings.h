// The DomainKeys/DKIM settings file a message names in its X-DK-File header, and the loading of
// both signers from it: key, selector, domain, the signed header list and the hashed header data.
#pragma once

#include "security/dk_signer.h"
#include "security/wiped_text.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

class CSmtpMessage;

struct SigningSettings {
    std::string selector;  // dk_s
    std::string domain;    // dk_d
    std::string pfxPath;   // PFXPath, UTF-8
    WipedText pfxPassword;  // PFXPassword, system ANSI code page
    std::string certStore;  // CertStore: "machine" or the user's
    std::string certStoreName;
    std::string certSubjectName;
    bool dkimWanted = false;  // DKIMSupport begins with "yes"
};

// Header-style "key: value" lines up to the first empty line, of the file's first 10240 bytes.
// 0, or the system error of the read.
uint32_t ReadSigningSettings(const std::string& path, SigningSettings& settings);

// Loads the key the settings name (a PFX file, else a certificate store) into the signer, and
// wipes the settings' password.
bool LoadSigningKey(SigningSettings& settings, DkSigner& signer);

// Reads the settings, loads the key once for both signers, leaves the public key in the composer's
// DK_PublicKey and hashes the signed headers of headerBlock into both. False (and a log line in the
// composer's log) when the message must go out unsigned; dkimWanted says whether dkim signs too.
bool LoadSigningSettings(CSmtpMessage& composer, DkSigner& dk, DkSigner& dkim, std::string_view headerBlock,
                         const std::string& settingsFile, bool& dkimWanted);

}  // namespace quillpost
