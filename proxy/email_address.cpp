#include "email_address.h"

#include <regex>
#include <string>

namespace orvel::proxy {

bool isValidEmailAddress(std::string_view address) {
  static const std::regex pattern("[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
                                  "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*\\.[a-zA-Z]{2,}",
                                  std::regex::ECMAScript);
  if (address.empty() || address.size() >= 255) return false;
  return std::regex_match(address.begin(), address.end(), pattern);
}

} // namespace orvel::proxy
