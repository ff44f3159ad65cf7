// The DomainKeys/DKIM settings file a message names in its X-DK-File header: key, selector, domain
// and the DKIM choices, read from header-style lines; and the loading of the keys it names.
#pragma once

#include "security/dk_signer.h"
#include "security/wiped_text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

struct SigningSettings {
    std::string selector;  // dk_s
    std::string domain;    // dk_d
    std::string pfxPath;   // PFXPath, UTF-8
    WipedText pfxPassword;  // PFXPassword, system ANSI code page
    std::string certStore;  // CertStore: "machine" or the user's
    std::string certStoreName;
    std::string certSubjectName;
    bool dkimWanted = false;       // DKIMSupport begins with "yes"
    std::string dkimAlgorithm;     // DKIMAlgorithm: rsa-sha256 (when empty), rsa-sha1, ed25519-sha256
    std::string canonicalization;  // DKIMCanonicalization: simple/simple (when empty), relaxed/relaxed, ...
    std::string ed25519Key;        // DKIMEd25519Key: a PEM file, UTF-8
    std::string ed25519Selector;   // DKIMEd25519Selector; when empty dk_s followed by "-ed25519"
};

// Header-style "key: value" lines up to the first empty line, of the file's first 10240 bytes.
// 0, or the system error of the read.
uint32_t ReadSigningSettings(const std::string& path, SigningSettings& settings);

// What the DKIM keys of the settings make.
struct DkimChoices {
    DkimAlgorithm rsaAlgorithm = DkimAlgorithm::kRsaSha256;
    bool ed25519 = false;  // an Ed25519 signature beside the RSA one
    bool relaxedHeaders = false;
    bool relaxedBody = false;
    std::string CanonicalizationTag() const;  // "simple/simple", ...
};
// Empty, or what is wrong with DKIMAlgorithm, DKIMCanonicalization or DKIMEd25519Key.
std::string ReadDkimChoices(const SigningSettings& settings, DkimChoices& choices);

// The selector of the Ed25519 signature: it needs a record of its own beside the RSA key's.
std::string Ed25519Selector(const SigningSettings& settings);

// The secrets of the settings that other users can read: the settings file when it holds a
// PFXPassword, the DKIMEd25519Key file. One sentence each, naming the file, its mode and chmod 600.
std::vector<std::string> ExposedSecrets(const SigningSettings& settings, const std::string& settingsPath);

// Loads the RSA key the settings name (a PFX file, else a certificate store) into the signer, and
// wipes the settings' password.
bool LoadSigningKey(SigningSettings& settings, DkSigner& signer);

}  // namespace quillpost
