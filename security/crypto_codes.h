// Failure codes of the certificate and key readers, in the Windows numbering callers read in the
// log and in error texts.
#pragma once

#include <cstdint>

namespace quillpost::crypto_code {

constexpr uint32_t kInvalidPassword = 86;          // a PFX whose MAC does not check with the password
constexpr uint32_t kBadEncoding = 0x80092002;      // bytes that are not the structure they claim to be
constexpr uint32_t kNotFound = 0x80092004;         // no certificate (with a private key) that fits
constexpr uint32_t kBadAlgorithm = 0x80090008;     // a key the signature algorithm cannot use
constexpr uint32_t kFailed = 0x80090020;           // the cryptographic library failed
constexpr uint32_t kWrongUsage = 0x800B0110;       // a certificate whose usages forbid the operation

}  // namespace quillpost::crypto_code
