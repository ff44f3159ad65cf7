// PFX files the openssl program cannot write: several certificates with their private keys in one
// blob (each key and certificate paired by a local key id), made with OpenSSL's PKCS #12 calls.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillpost::test {

// (key PEM file, certificate PEM file) pairs in blob order; 3DES-sealed keys, a SHA-1 MAC.
void WriteMultiKeyPfx(const std::string& path, const std::vector<std::pair<std::string, std::string>>& pairs,
                      const std::string& password);

}  // namespace quillpost::test
