/*
 * Makes and checks the handles given to clients for fal queue jobs. bind() appends to the fal id a
 * tag, the first 16 bytes of an HMAC-SHA256 over the user, the fal application and the id. open()
 * splits a handle at its last dot, refuses ids that are not plain, and recomputes the tag for the
 * asking user and app. A handle made for another user or app therefore does not open.
 */
#include "fal_request_binding.h"

#include <cctype>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base64url.h"

namespace orvel::proxy {

std::string FalRequestBinding::tag(std::string_view uid, std::string_view falApp, std::string_view falRequestId) const {
  // Length prefixes keep ("ab","c") and ("a","bc") apart.
  std::string message = "fal-request-v1\n" + std::to_string(uid.size()) + ":" + std::string(uid) + "\n" +
                        std::to_string(falApp.size()) + ":" + std::string(falApp) + "\n" + std::string(falRequestId);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), _secret.data(), static_cast<int>(_secret.size()), reinterpret_cast<const unsigned char *>(message.data()),
       message.size(), mac, &len);
  // 128 bits are plenty against guessing.
  return base64UrlEncode(std::string_view(reinterpret_cast<char *>(mac), 16));
}

std::string FalRequestBinding::bind(std::string_view uid, std::string_view falApp, std::string_view falRequestId) const {
  return std::string(falRequestId) + "." + tag(uid, falApp, falRequestId);
}

std::optional<std::string> FalRequestBinding::open(std::string_view uid, std::string_view falApp, std::string_view bound) const {
  auto dot = bound.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view id = bound.substr(0, dot);
  std::string_view given = bound.substr(dot + 1);
  if (!isSafeFalRequestId(id)) return std::nullopt;
  std::string expected = tag(uid, falApp, id);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing shows nothing of the
  // expected tag; the size check keeps it within both buffers.
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) return std::nullopt;
  return std::string(id);
}

std::string falApplication(std::string_view model) {
  auto first = model.find('/');
  if (first == std::string_view::npos) return std::string(model);
  auto second = model.find('/', first + 1);
  // Keeps the first two segments: "owner/app/sub" gives "owner/app"; with a single slash, second
  // is npos and the whole id is kept.
  return std::string(model.substr(0, second));
}

bool isSafeFalRequestId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

} // namespace orvel::proxy
