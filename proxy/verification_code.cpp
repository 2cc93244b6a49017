/*
 * Derives an eight-digit code as HMAC-SHA256 of a length-prefixed message under the secret;
 * checking a code recomputes it.
 */
#include "verification_code.h"

#include <cstdint>
#include <cstdio>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace orvel::proxy {

std::string VerificationCode::make(std::string_view uid, std::string_view email, long long issuedAt) const {
  // Length prefixes keep ("ab","c") and ("a","bc") apart.
  std::string message = "account-code-v1\n" + std::to_string(uid.size()) + ":" + std::string(uid) + "\n" +
                        std::to_string(email.size()) + ":" + std::string(email) + "\n" + std::to_string(issuedAt);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), _secret.data(), static_cast<int>(_secret.size()), reinterpret_cast<const unsigned char *>(message.data()),
       message.size(), mac, &len);
  std::uint64_t n = 0;
  // The MAC's first eight bytes, read big-endian, form a 64-bit number whose last eight decimal
  // digits become the code.
  for (int i = 0; i < 8; ++i) n = (n << 8) | mac[i];
  char digits[16];
  // Zero-padded, so a remainder of 42 gives "00000042".
  std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(n % 100000000ull));
  return digits;
}

bool VerificationCode::matches(std::string_view given, std::string_view uid, std::string_view email, long long issuedAt) const {
  const std::string expected = make(uid, email, issuedAt);
  // Different lengths return early; equal lengths are compared in constant time.
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

} // namespace orvel::proxy
