// Base64url without padding, as JSON Web Tokens and keys use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::proxy {

std::string base64UrlEncode(std::string_view bytes);
// Accepts padded and unpadded input; nullopt for any other character.
std::optional<std::string> base64UrlDecode(std::string_view text);

} // namespace orvel::proxy
