/*
 * Computes the script's SHA-1 once, at construction, and keeps it as 40 lower-case hex characters,
 * high nibble first, ready for EVALSHA.
 */
#include "store_script.h"

#include <openssl/sha.h>

namespace orvel::proxy {

StoreScript::StoreScript(std::string source) : _source(std::move(source)) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char *>(_source.data()), _source.size(), digest);
  static const char *hex = "0123456789abcdef";
  for (unsigned char b : digest) {
    _sha1 += hex[b >> 4];
    _sha1 += hex[b & 15];
  }
}

} // namespace orvel::proxy
