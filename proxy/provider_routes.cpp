/*
 * Builds the upstream request for a text or image call. It checks the provider named in
 * X-Provider, parses and checks the body, and requires the model to pass the allow-list and the
 * paid-request bounds. It then fills the provider's path, key headers and body onto the configured
 * base URL. A provider whose key is empty is refused with 503 before any request is built. Text
 * bodies are forwarded unchanged, except Gemini's, which loses its model member. An image edit is
 * rebuilt as a new multipart form.
 */
#include "provider_routes.h"

#include <cctype>

#include "bounded_json.h"
#include "multipart_form.h"
#include "paid_request_bounds.h"
#include "proxy_error.h"

namespace orvel::proxy {

namespace {

// A missing, non-string or empty model is a 400.
std::string requireModel(const JsonMembers &body) {
  auto model = body.string("model");
  if (!model || model->empty()) throw ProxyError::badRequest("the request names no model");
  return *model;
}

// The target is the base URL's path followed by `path`. For example, a base path "/p" and
// "/v1/messages" give "/p/v1/messages".
UpstreamRequest post(const Upstream &up, const std::string &path) {
  UpstreamRequest r;
  r.method = http::verb::post;
  r.url = up.baseUrl;
  r.target = up.baseUrl.path + path;
  return r;
}

// Accepts exactly ten characters, digits with '-' at positions 4 and 7. "2023-06-01" passes;
// "2023-6-01" fails on length.
bool isDate(std::string_view s) {
  if (s.size() != 10) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (auto &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

} // namespace

// `previous` starts as '/', so a leading '/' is refused by the same check as "//". With slashes
// allowed, "a/b.c" passes, while "/a", "a//b", "a/" and "a..b" fail.
bool isSafeModelId(std::string_view model, bool allowSlash) {
  if (model.empty() || model.size() > 200) return false;
  char previous = '/';
  for (char c : model) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || (allowSlash && c == '/');
    if (!ok || (c == '/' && previous == '/')) return false;
    previous = c;
  }
  return model.back() != '/' && model.find("..") == std::string_view::npos;
}

// Returns the same Upstream, so callers read the key only after it is known to be non-empty.
const Upstream &ProviderRoutes::keyed(const Upstream &upstream, const std::string &provider) const {
  if (upstream.key.empty())
    throw ProxyError::upstreamUnavailable(503, provider + " is not configured on this server (no API key)");
  return upstream;
}

// Lower-cased first, so the media types match in any case. JSON without event-stream gives false.
// Both, neither, or an empty Accept give true.
bool ProviderRoutes::geminiWantsStream(const ClientRequest &request) {
  std::string accept = lowerCase(request[http::field::accept]);
  bool json = accept.find("application/json") != std::string::npos;
  bool events = accept.find("text/event-stream") != std::string::npos;
  return !(json && !events);
}

// The provider check comes first, so an unknown provider is refused before the body is parsed.
ProviderRoute ProviderRoutes::text(const ClientRequest &request) const {
  const std::string provider(request["X-Provider"]);
  if (provider != "anthropic" && provider != "openai" && provider != "gemini" && provider != "perplexity")
    throw ProxyError::badRequest("unknown X-Provider for /proxyText");

  // The body goes upstream as the client wrote it (a key named twice is
  // refused, so the upstream reads the model checked here).
  const JsonMembers body = parseJsonObject(request.body(), _config.json);
  const std::string model = requireModel(body);
  // The model is checked against the allow-list and the bounds before any provider key is looked
  // up. A disallowed model is therefore refused even for a provider without a key.
  _models.require(model);
  PaidRequestBounds(_config.maxOutputTokens).checkChat(provider, body);

  ProviderRoute route;
  route.provider = provider;
  route.model = model;
  if (provider == "anthropic") {
    const Upstream &up = keyed(_config.anthropic, provider);
    std::string version(request["anthropic-version"]);
    // An absent anthropic-version gets a fixed default date; a client-supplied value must still
    // pass isDate.
    if (version.empty()) version = "2023-06-01";
    if (!isDate(version)) throw ProxyError::badRequest("anthropic-version must be a date");
    route.upstream = post(up, "/v1/messages");
    route.upstream.headers = {{"x-api-key", up.key}, {"anthropic-version", version}};
    route.upstream.body = request.body();
  } else if (provider == "openai") {
    const Upstream &up = keyed(_config.openai, provider);
    route.upstream = post(up, "/v1/chat/completions");
    route.upstream.headers = {{"Authorization", "Bearer " + up.key}};
    route.upstream.body = request.body();
  } else if (provider == "perplexity") {
    const Upstream &up = keyed(_config.perplexity, provider);
    route.upstream = post(up, "/chat/completions");
    route.upstream.headers = {{"Authorization", "Bearer " + up.key}};
    route.upstream.body = request.body();
  } else {
    const Upstream &up = keyed(_config.gemini, provider);
    // Slashes are refused here because the model is put into the path. "a/b" would change the
    // address the request goes to.
    if (!isSafeModelId(model, false)) throw ProxyError::badRequest("invalid model name");
    // The model is part of the address; the body must not name it.
    const bool stream = geminiWantsStream(request);
    route.upstream = post(up, "/v1beta/models/" + model + (stream ? ":streamGenerateContent?alt=sse" : ":generateContent"));
    route.upstream.headers = {{"x-goog-api-key", up.key}};
    route.upstream.body = body.textWithout({"model"});
  }
  // Appended after each branch has set its headers, so all four text providers send it.
  route.upstream.headers.emplace_back("Content-Type", "application/json");
  return route;
}

ProviderRoute ProviderRoutes::image(const ClientRequest &request) const {
  const std::string provider(request["X-Provider"]);
  ProviderRoute route;
  route.provider = provider;
  // This branch sets Content-Type itself and returns early; the edit path below sets its
  // Content-Type from the serialized form.
  if (provider == "gptimage") {
    const JsonMembers body = parseJsonObject(request.body(), _config.json);
    route.model = requireModel(body);
    _models.require(route.model);
    PaidRequestBounds(_config.maxOutputTokens).checkImage(route.model, body);
    const Upstream &up = keyed(_config.openai, "openai");
    route.upstream = post(up, "/v1/images/generations");
    route.upstream.headers = {{"Authorization", "Bearer " + up.key}, {"Content-Type", "application/json"}};
    route.upstream.body = request.body();
    return route;
  }
  if (provider != "gptimageedit") throw ProxyError::badRequest("unknown X-Provider for /proxyImage");

  // The member limit of the JSON settings also bounds the number of form parts.
  auto form = MultipartForm::parse(request[http::field::content_type], request.body(), _config.json.maxMembers);
  if (!form) throw ProxyError::badRequest("the request body is not valid multipart/form-data");
  // An X-Model header wins over a "model" part of the form.
  route.model = std::string(request["X-Model"]);
  if (route.model.empty()) {
    if (const FormPart *m = form->find("model")) route.model = m->data;
  }
  if (route.model.empty()) throw ProxyError::badRequest("the request names no model");
  _models.require(route.model);
  std::string quality(request["X-Quality"]);
  // An empty X-Quality is allowed and leaves quality out of the upstream form.
  if (!quality.empty() && quality != "low" && quality != "medium" && quality != "high" && quality != "auto")
    throw ProxyError::badRequest("X-Quality must be low, medium, high or auto");
  PaidRequestBounds(_config.maxOutputTokens).checkImageEditQuality(route.model, quality);
  const FormPart *prompt = form->find("prompt");
  const FormPart *image = form->find("image");
  // A prompt part may be empty, but the image part must carry data.
  if (!prompt || !image || image->data.empty()) throw ProxyError::badRequest("an image edit needs a prompt and an image");
  const Upstream &up = keyed(_config.openai, "openai");

  // Only model, prompt, optional quality and image are forwarded. Every other part of the client's
  // form is dropped.
  MultipartForm out;
  out.add({"model", "", "", route.model});
  out.add({"prompt", "", "", prompt->data});
  if (!quality.empty()) out.add({"quality", "", "", quality});
  // A nameless file becomes "image.png" and an untyped one "image/png".
  out.add({"image", image->fileName.empty() ? "image.png" : image->fileName,
           image->contentType.empty() ? "image/png" : image->contentType, image->data});
  std::string contentType;
  route.upstream = post(up, "/v1/images/edits");
  // serialize() fills `contentType` with the form's boundary, so the headers are set only after
  // it.
  route.upstream.body = out.serialize(contentType);
  route.upstream.headers = {{"Authorization", "Bearer " + up.key}, {"Content-Type", contentType}};
  return route;
}

} // namespace orvel::proxy
