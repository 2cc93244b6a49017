// The cost fields of paid requests, held to what the app itself sends: a
// request asking for more output, more results, longer or larger media than
// the app's own request builders (app/services/api and app/services/api/fal)
// ever do is refused with 400 "invalid_request" before anything is
// forwarded. The values are listed in docs/proxy.md; a change to a builder
// that sends more must change them too (tests/integration/proxy/
// app_requests_test.cpp sends each request the builders make).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::proxy {

class PaidRequestBounds {
public:
  explicit PaidRequestBounds(unsigned maxOutputTokens) : _maxOutputTokens(maxOutputTokens) {}

  // A body member as far as the checks need it.
  struct Field {
    bool present = false;
    std::optional<double> number;     // a JSON number
    std::optional<std::string> text;  // a JSON string
  };

  template <class Json> static Field field(const Json &object, std::string_view key);

  // "/proxyText": `provider` is the X-Provider value, the body a JSON object.
  template <class Json> void checkChat(const std::string &provider, const Json &body) const;
  // "/proxyImage" generation body.
  template <class Json> void checkImage(const std::string &model, const Json &body) const;
  // "/proxyImage" edit: the X-Quality header ("" when not sent).
  void checkImageEditQuality(const std::string &model, std::string_view quality) const;
  // "/proxyFal" submission body for `model`.
  template <class Json> void checkFal(const std::string &model, const Json &body) const;

private:
  void outputTokens(const char *name, const Field &f) const;
  static void atMostOne(const char *name, const Field &f);
  static void imageFields(const std::string &model, const Field &n, const Field &size, const Field &quality);
  static void falFields(const std::string &model, const Field &numImages, const Field &numVideos,
                        const Field &duration, const Field &resolution);

  unsigned _maxOutputTokens;
};

template <class Json> PaidRequestBounds::Field PaidRequestBounds::field(const Json &object, std::string_view key) {
  Field f;
  if (!object.is_object()) return f;
  auto it = object.find(std::string(key));
  if (it == object.end()) return f;
  f.present = true;
  if (it->is_number()) f.number = it->template get<double>();
  else if (it->is_string()) f.text = it->template get<std::string>();
  return f;
}

template <class Json> void PaidRequestBounds::checkChat(const std::string &provider, const Json &body) const {
  if (provider == "anthropic") {
    outputTokens("max_tokens", field(body, "max_tokens"));
  } else if (provider == "gemini") {
    // The API reads both spellings of each member.
    for (const char *config : {"generationConfig", "generation_config"}) {
      auto it = body.find(config);
      if (it == body.end()) continue;
      outputTokens("maxOutputTokens", field(*it, "maxOutputTokens"));
      outputTokens("maxOutputTokens", field(*it, "max_output_tokens"));
      atMostOne("candidateCount", field(*it, "candidateCount"));
      atMostOne("candidateCount", field(*it, "candidate_count"));
    }
  } else {
    outputTokens("max_tokens", field(body, "max_tokens"));
    outputTokens("max_completion_tokens", field(body, "max_completion_tokens"));
    atMostOne("n", field(body, "n"));
  }
}

template <class Json> void PaidRequestBounds::checkImage(const std::string &model, const Json &body) const {
  imageFields(model, field(body, "n"), field(body, "size"), field(body, "quality"));
}

template <class Json> void PaidRequestBounds::checkFal(const std::string &model, const Json &body) const {
  falFields(model, field(body, "num_images"), field(body, "num_videos"), field(body, "duration"),
            field(body, "resolution"));
}

}  // namespace orvel::proxy
