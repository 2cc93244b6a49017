// The cost fields of paid requests, held to what the app itself sends: a
// request asking for more output, more results, longer or larger media than
// the app's own request builders (app/services/api and app/services/api/fal)
// ever do is refused with 400 "invalid_request" before anything is
// forwarded. The values are listed in docs/proxy.md; a change to a builder
// that sends more must change them too (tests/integration/e2e/
// app_requests_through_proxy_test.cpp has the app's own services send each
// request they build).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json_members.h"

namespace orvel::proxy {

class PaidRequestBounds {
public:
  explicit PaidRequestBounds(unsigned maxOutputTokens) : _maxOutputTokens(maxOutputTokens) {}

  // A body member as far as the checks need it.
  struct Field {
    bool present = false;
    std::optional<double> number;    // a JSON number
    std::optional<std::string> text; // a JSON string
  };

  // The member `key` of an object read by the route (json_members.h).
  static Field field(const JsonMembers &object, std::string_view key);

  // "/proxyText": `provider` is the X-Provider value.
  void checkChat(const std::string &provider, const JsonMembers &body) const;
  // "/proxyImage" generation body.
  void checkImage(const std::string &model, const JsonMembers &body) const;
  // "/proxyImage" edit: the X-Quality header ("" when not sent).
  void checkImageEditQuality(const std::string &model, std::string_view quality) const;
  // "/proxyFal" submission body for `model`.
  void checkFal(const std::string &model, const JsonMembers &body) const;

private:
  void outputTokens(const char *name, const Field &f) const;
  static void atMostOne(const char *name, const Field &f);
  static void imageFields(const std::string &model, const Field &n, const Field &size, const Field &quality);
  static void falFields(const std::string &model, const Field &numImages, const Field &numVideos, const Field &duration,
                        const Field &resolution);

  unsigned _maxOutputTokens;
};

} // namespace orvel::proxy
