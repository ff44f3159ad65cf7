// The certificates of a certificate file or blob: one DER certificate, PEM certificates (any
// number), or a PKCS #7 bundle (DER or PEM). The Certificate object takes the first; a caller that
// encrypts for a bundle or shows it takes them all.
#pragma once

#include "security/openssl_handles.h"

#include <string_view>
#include <vector>

namespace quillpost {

// In file order; empty when the bytes hold none of these forms.
std::vector<X509Ptr> ReadCertificates(std::string_view bytes);
// The first of them, or null.
X509Ptr FirstCertificate(std::string_view bytes);

}  // namespace quillpost
