// The SHA-256 of a package in hex, as the update module records it beside the version.
#pragma once

#include <openssl/evp.h>

#include <string>

inline std::string Sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; i++) hex += {kHex[md[i] >> 4], kHex[md[i] & 15]};
  return hex;
}
