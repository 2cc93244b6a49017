// Which e-mail addresses the account functions accept: the same form the app
// checks, so nothing else (no line break, no second address) reaches a mail.
#pragma once

#include <string_view>

namespace orvel::proxy {

bool isValidEmailAddress(std::string_view address);

} // namespace orvel::proxy
