// The numbers that stand for certificates at the automation interface (the Certificate object's
// Handle). A number is handed out for a certificate the component holds (with its private key when
// it has one) and means that certificate only while some object still holds it; any other number
// means nothing, so no caller can turn a number of its own choosing into a pointer.
#pragma once

#include "security/openssl_handles.h"

#include <cstdint>
#include <optional>

namespace quillpost::certificate_handles {

// A new number for the certificate, held once.
uint64_t Register(const KeyedCertificate& certificate);
// One more holder of the number's certificate; nothing (and nothing held) for an unknown number.
std::optional<KeyedCertificate> Share(uint64_t handle);
// A holder lets go; the number is forgotten with its last holder.
void Release(uint64_t handle);
// The certificate of a live number, without holding the number; null for an unknown number.
X509Ptr Lookup(uint64_t handle);

}  // namespace quillpost::certificate_handles
