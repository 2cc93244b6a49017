#include "paid_request_bounds.h"

#include <cstdlib>

#include <array>
#include <cctype>

#include "proxy_error.h"

namespace orvel::proxy {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The longest video each family's builder asks for, in seconds.
struct VideoFamily {
  std::string_view prefix;
  double maxSeconds;
};
constexpr std::array<VideoFamily, 6> kVideoFamilies = {{
    {"fal-ai/sora-2/", 25},
    {"fal-ai/veo3", 8},
    {"fal-ai/bytedance/seedance/", 8},
    {"wan/", 15},
    {"fal-ai/kling-video/", 15},
    {"fal-ai/minimax/hailuo-02/", 10},
}};

// The tallest picture the builders ask for: "1080p" (Sora, Veo, Seedance and
// Wan send the stored 720p or 1080p; Hailuo "512P", "768P" or "1080P").
constexpr double kMaxResolutionLines = 1080;

// Seconds of a duration as the builders write it: a number, or its digits
// as text, with an "s" after them for Veo.
std::optional<double> seconds(const PaidRequestBounds::Field &f) {
  if (f.number) return f.number;
  if (!f.text || f.text->empty() || f.text->size() > 8) return std::nullopt;
  std::string_view t = *f.text;
  if (t.back() == 's') t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  double value = 0;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Lines of "720p" or "1080P".
std::optional<double> lines(const PaidRequestBounds::Field &f) {
  if (!f.text || f.text->size() < 2 || f.text->size() > 6) return std::nullopt;
  std::string_view t = *f.text;
  if (t.back() != 'p' && t.back() != 'P') return std::nullopt;
  t.remove_suffix(1);
  double value = 0;
  for (char c : t) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// low < medium < high; "auto" (also what an absent quality means) may
// choose high.
int qualityRank(std::string_view q) {
  if (q == "low") return 0;
  if (q == "medium") return 1;
  if (q == "high" || q == "auto" || q.empty()) return 2;
  return 3;
}

// The image builder sends "medium" for a mini model and "high" otherwise.
int qualityCap(const std::string &model) { return model.find("mini") != std::string::npos ? 1 : 2; }

void checkQuality(const std::string &model, std::string_view quality) {
  if (qualityRank(quality) > qualityCap(model))
    throw ProxyError::badRequest(std::string("quality must be at most ") + (qualityCap(model) == 1 ? "medium" : "high") +
                                 " for this model");
}

void count(const char *name, const PaidRequestBounds::Field &f, double max) {
  if (!f.present) return;
  if (!f.number || *f.number < 1 || *f.number > max)
    throw ProxyError::badRequest(std::string(name) + " must be a number from 1 to " +
                                 std::to_string(static_cast<long long>(max)));
}

} // namespace

void PaidRequestBounds::outputTokens(const char *name, const Field &f) const {
  if (f.present && f.number && *f.number > _maxOutputTokens)
    throw ProxyError::badRequest(std::string(name) + " must be at most " + std::to_string(_maxOutputTokens));
}

void PaidRequestBounds::atMostOne(const char *name, const Field &f) { count(name, f, 1); }

void PaidRequestBounds::imageFields(const std::string &model, const Field &n, const Field &size, const Field &quality) {
  count("n", n, 1);
  if (!size.text || *size.text != "1024x1024") throw ProxyError::badRequest("size must be 1024x1024");
  if (quality.present && !quality.text) throw ProxyError::badRequest("quality must be text");
  checkQuality(model, quality.text.value_or(""));
}

void PaidRequestBounds::checkImageEditQuality(const std::string &model, std::string_view quality) const {
  checkQuality(model, quality);
}

void PaidRequestBounds::falFields(const std::string &model, const Field &numImages, const Field &numVideos, const Field &duration,
                                  const Field &resolution) {
  // Only a FLUX Kontext edit asks for several images (the picker's 1 to 4).
  count("num_images", numImages, model == "fal-ai/flux-pro/kontext" ? 4 : 1);
  count("num_videos", numVideos, 1);
  if (resolution.present) {
    auto l = lines(resolution);
    if (!l || *l > kMaxResolutionLines) throw ProxyError::badRequest("resolution must be at most 1080p");
  }
  if (!duration.present) return;
  for (const auto &family : kVideoFamilies) {
    if (!startsWith(model, family.prefix)) continue;
    auto s = seconds(duration);
    if (!s || *s <= 0 || *s > family.maxSeconds)
      throw ProxyError::badRequest("duration must be at most " + std::to_string(static_cast<long long>(family.maxSeconds)) +
                                   " seconds for this model");
    return;
  }
  // Image models take no duration; none of the builders sends one.
  throw ProxyError::badRequest("this model takes no duration");
}

PaidRequestBounds::Field PaidRequestBounds::field(const JsonMembers &object, std::string_view key) {
  Field f;
  const JsonMember *member = object.find(key);
  if (!member) return f;
  f.present = true;
  if (member->kind == JsonKind::number) {
    // A number's text as sent; the scan has checked its grammar.
    const std::string text(member->value);
    f.number = std::strtod(text.c_str(), nullptr);
  } else if (member->kind == JsonKind::string) {
    f.text = object.string(key);
  }
  return f;
}

void PaidRequestBounds::checkChat(const std::string &provider, const JsonMembers &body) const {
  if (provider == "anthropic") {
    outputTokens("max_tokens", field(body, "max_tokens"));
  } else if (provider == "gemini") {
    // The API reads both spellings of each member. The body has passed the
    // route's bounds already, so its parts are read without bounds of their own.
    const JsonLimits within{bounded_json::kMaxDepth, static_cast<std::size_t>(-1), static_cast<std::size_t>(-1)};
    for (const char *config : {"generationConfig", "generation_config"}) {
      const JsonMember *member = body.find(config);
      if (!member || member->kind != JsonKind::object) continue;
      const JsonMembers inner = JsonMembers::read(member->value, within);
      outputTokens("maxOutputTokens", field(inner, "maxOutputTokens"));
      outputTokens("maxOutputTokens", field(inner, "max_output_tokens"));
      atMostOne("candidateCount", field(inner, "candidateCount"));
      atMostOne("candidateCount", field(inner, "candidate_count"));
    }
  } else {
    outputTokens("max_tokens", field(body, "max_tokens"));
    outputTokens("max_completion_tokens", field(body, "max_completion_tokens"));
    atMostOne("n", field(body, "n"));
  }
}

void PaidRequestBounds::checkImage(const std::string &model, const JsonMembers &body) const {
  imageFields(model, field(body, "n"), field(body, "size"), field(body, "quality"));
}

void PaidRequestBounds::checkFal(const std::string &model, const JsonMembers &body) const {
  falFields(model, field(body, "num_images"), field(body, "num_videos"), field(body, "duration"), field(body, "resolution"));
}

} // namespace orvel::proxy
