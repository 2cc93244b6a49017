// The requests the app builds, for every model of its catalogue, written out
// by hand here: each passes the real orvel-proxy with its default limits and
// reaches the upstream byte for byte as sent. The app's own services send
// theirs, with the largest options and attachments, in
// tests/integration/e2e/app_requests_through_proxy_test.cpp; this one pins
// the exact bodies and runs without the app's libraries.
//
// The bodies follow the app's request builders; keep them in step when a
// builder changes (proxy/paid_request_bounds.h holds the proxy's side):
//   chat      app/services/api/{anthropic,openai,gemini,perplexity}_service.cpp (buildBody)
//   images    app/services/api/gpt_image_service.cpp (generation body, edit headers)
//   fal       app/services/api/fal/fal_{sora2,veo3,seedance,wan26,kling3}_service.cpp and
//             fal_hailuo02_descriptor.cpp (FalVideoDescriptor::body), fal_video_service.cpp
//             (durations from AIService::durationOptionsOf, resolution as stored: the picker's
//             720p or 1080p), fal_nano_banana_service.cpp, fal_flux_kontext_service.cpp
//   bursts    app/services/queue (3 retries, Claude fall-backs), providers/send_controller.cpp
//             (image variants one by one after a generation, up to 4 images in all)
#include <gtest/gtest.h>

#include "proxy_process.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::ordered_json;

namespace {

// kDataUri goes inline into the image fields of the video bodies; kImageUrl is the remote image
// that the Nano Banana edit and Kontext bodies point at.
const std::string kDataUri = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHR8eHR";
const std::string kImageUrl = "https://v3.fal.media/files/rabbit/abc.png";

// Percent-encodes only '/', which is enough for the model ids used here because none has another
// reserved character. For example, "fal-ai/veo3.1" becomes "fal-ai%2Fveo3.1" in the submit query,
// while the expected upstream target keeps the raw slashes.
std::string queryEncoded(const std::string &s) {
  std::string out;
  for (char c : s) out += c == '/' ? std::string("%2F") : std::string(1, c);
  return out;
}

// One request as the app would send it, plus the path the fake upstream should record for it.
// bodyUnchanged is false for Gemini chats and image edits, whose upstream bodies the test does not
// compare.
struct AppRequest {
  std::string name;
  Request request;
  std::string upstreamTarget; // where the proxy sends it
  bool bodyUnchanged = true;
};

// Builds requests through the signer. Each request gets a fresh account from user(), and each fal
// submit gets a distinct X-Request-Id from _sent. all() moves _out out, so one AppRequests hands
// over its catalogue once.
class AppRequests {
public:
  explicit AppRequests(const ProxyHarness &signer) : _signer(signer) {}

  // Each model's requests, each from a user of its own (limits are another
  // test's); `uid` keeps a burst on one user.
  std::vector<AppRequest> all() {
    // With 18 chats (9 models, streaming and one-shot), 4 image requests, 92 videos, 2 Nano Banana
    // and 4 Kontext bodies, the list holds 120 requests from app-user-1 to app-user-120, above the
    // 100 the test asserts.
    chats();
    images();
    videos();
    nanoBanana();
    kontext();
    return std::move(_out);
  }

  // Builds each provider's body in the order its service writes it; ordered_json keeps insertion
  // order, so dump() gives fixed bytes. Anthropic and Perplexity add stream only when it is true,
  // OpenAI always carries it, and Gemini encodes it in the path instead. For example,
  // gemini-2.5-pro streaming goes to
  // /gemini/v1beta/models/gemini-2.5-pro:streamGenerateContent?alt=sse.
  AppRequest chat(const std::string &provider, const std::string &model, bool stream, const std::string &uid) {
    const ordered_json messages = ordered_json::array({{{"role", "user"}, {"content", "hello"}}});
    ordered_json body;
    std::string target;
    if (provider == "anthropic") {
      body = {{"model", model}, {"messages", messages}, {"system", "You are a helpful AI assistant."}, {"max_tokens", 64000}};
      if (stream) body["stream"] = true;
      target = "/anthropic/v1/messages";
    } else if (provider == "openai") {
      body = {{"model", model}, {"messages", messages}, {"stream", stream}};
      target = "/openai/v1/chat/completions";
    } else if (provider == "perplexity") {
      body = {{"model", model}, {"messages", messages}};
      if (stream) body["stream"] = true;
      target = "/perplexity/chat/completions";
    } else {
      ordered_json safety = ordered_json::array();
      for (const char *c : {"HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH", "HARM_CATEGORY_SEXUALLY_EXPLICIT",
                            "HARM_CATEGORY_DANGEROUS_CONTENT"})
        safety.push_back({{"category", c}, {"threshold", "BLOCK_MEDIUM_AND_ABOVE"}});
      body = {{"model", model},
              {"contents", ordered_json::array({{{"role", "user"}, {"parts", ordered_json::array({{{"text", "hello"}}})}}})},
              {"generationConfig", {{"temperature", 0.7}, {"topK", 40}, {"topP", 0.95}, {"maxOutputTokens", 65536}}},
              {"safetySettings", safety}};
      target = "/gemini/v1beta/models/" + model + (stream ? ":streamGenerateContent?alt=sse" : ":generateContent");
    }
    Request req = _signer.rawTextRequest(provider, body.dump(), uid);
    if (provider == "gemini" && !stream) req.set(http::field::accept, "application/json");
    // Names read like "gemini gemini-2.0-flash one-shot" in SCOPED_TRACE, and Gemini bodies are
    // left out of the byte comparison.
    return {provider + " " + model + (stream ? " stream" : " one-shot"), req, target, provider != "gemini"};
  }

  // Models whose id contains "mini" get medium quality and the others get high, so
  // gpt-image-1-mini gives medium and gpt-image-1.5 gives high.
  AppRequest imageGeneration(const std::string &model, const std::string &uid) {
    const std::string quality = model.find("mini") != std::string::npos ? "medium" : "high";
    ordered_json body = {{"model", model},      {"prompt", "a red car"}, {"n", 1},
                         {"size", "1024x1024"}, {"quality", quality},    {"output_format", "png"}};
    Request req = _signer.imageRequest(body.dump(), uid);
    return {"image " + model, req, "/openai/v1/images/generations"};
  }

  // Submits through /proxyFal with the encoded model in the query and expects the upstream path
  // /fal/<model>. Each call bumps _sent, so the first video, from app-user-23, carries
  // X-Request-Id app-user-23-1.
  AppRequest fal(const std::string &name, const std::string &model, const ordered_json &body, const std::string &uid) {
    Request req = _signer.post("/proxyFal?action=submit&model=" + queryEncoded(model), body.dump(), uid);
    req.set("X-Request-Id", uid + "-" + std::to_string(++_sent));
    return {name, req, "/fal/" + model};
  }

private:
  // Each call yields a new account, so requests share a user's limits only when a caller passes
  // its own uid.
  std::string user() { return "app-user-" + std::to_string(++_users); }

  void chats() {
    const std::vector<std::pair<std::string, std::vector<std::string>>> models = {
        {"anthropic", {"claude-sonnet-4-6", "claude-haiku-4-5-20251001"}},
        {"openai", {"gpt-5.4"}},
        {"gemini", {"gemini-2.5-pro", "gemini-2.5-flash", "gemini-2.0-flash"}},
        {"perplexity", {"sonar-pro", "sonar", "sonar-reasoning-pro"}},
    };
    for (const auto &[provider, ids] : models)
      for (const auto &model : ids)
        for (bool stream : {true, false}) _out.push_back(chat(provider, model, stream, user()));
  }

  void images() {
    for (const char *model : {"gpt-image-1.5", "gpt-image-1-mini"}) {
      _out.push_back(imageGeneration(model, user()));
      // Same quality rule as imageGeneration, sent in the X-Quality header because the multipart
      // body has no quality part.
      const std::string quality = std::string(model).find("mini") != std::string::npos ? "medium" : "high";
      // The boundary contains '=', which multipart rules require to be quoted in Content-Type; the
      // body's delimiters use it unquoted.
      const std::string boundary = "boundary_.oOo._MjAxNDU2Nzg5MA==";
      std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n" + model + "\r\n--" +
                         boundary + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nmake it blue\r\n--" + boundary +
                         "\r\nContent-Type: image/png\r\nContent-Disposition: form-data; name=\"image\"; "
                         "filename=\"image.png\"\r\n\r\n\x89PNG....\r\n--" +
                         boundary + "--\r\n";
      Request req = _signer.post("/proxyImage", body, user());
      req.set(http::field::content_type, "multipart/form-data; boundary=\"" + boundary + "\"");
      req.set("X-Provider", "gptimageedit");
      req.set("X-Model", model);
      req.set("X-Quality", quality);
      // The edit goes to the OpenAI edits path, and its body is not compared.
      _out.push_back({std::string("image edit ") + model, req, "/openai/v1/images/edits", false});
    }
  }

  void videos() {
    const std::vector<std::string> resolutions = {"720p", "1080p"};
    // Sora 2 sends each duration of 4, 8, 12 and 25 at each resolution for the standard and pro
    // text models and the image model, which gives 4 × 2 × 3 = 24 requests.
    for (int d : {4, 8, 12, 25})
      for (const auto &r : resolutions) {
        // The pro model for 1080p or 25 seconds; both may also come from the catalogue.
        for (const std::string model : {"fal-ai/sora-2/text-to-video", "fal-ai/sora-2/text-to-video/pro"})
          _out.push_back(
              fal("Sora 2 " + model + " " + r + " " + std::to_string(d), model,
                  {{"prompt", "a cat"}, {"resolution", r}, {"aspect_ratio", "16:9"}, {"duration", d}, {"delete_video", false}},
                  user()));
        _out.push_back(fal("Sora 2 image to video", "fal-ai/sora-2/image-to-video",
                           {{"prompt", "a cat"},
                            {"resolution", r},
                            {"aspect_ratio", "9:16"},
                            {"duration", d},
                            {"delete_video", false},
                            {"image_url", kDataUri}},
                           user()));
      }
    for (int d : {4, 6, 8})
      for (const auto &r : resolutions) {
        // Veo takes the duration as a string with an "s" suffix, so 6 is sent as "6s". The body is
        // rebuilt on each iteration, so the image_url added below never reaches the next text
        // requests.
        ordered_json veo = {{"prompt", "a cat"}, {"aspect_ratio", "16:9"}, {"duration", std::to_string(d) + "s"},
                            {"resolution", r},   {"generate_audio", true}, {"enhance_prompt", true},
                            {"auto_fix", true}};
        _out.push_back(fal("Veo 3 " + r, "fal-ai/veo3.1", veo, user()));
        _out.push_back(fal("Veo 3 fast " + r, "fal-ai/veo3.1/fast", veo, user()));
        veo["image_url"] = kDataUri;
        _out.push_back(fal("Veo 3 image to video " + r, "fal-ai/veo3/image-to-video", veo, user()));

        // Seedance sends the same duration as a number, and its image variant adds both a start
        // image and an end image.
        ordered_json seedance = {{"prompt", "a cat"}, {"resolution", r},        {"aspect_ratio", "16:9"},
                                 {"duration", d},     {"generate_audio", true}, {"delete_video", false}};
        _out.push_back(fal("Seedance " + r, "fal-ai/bytedance/seedance/v1.5/pro/text-to-video", seedance, user()));
        seedance["image_url"] = kDataUri;
        seedance["end_image_url"] = kDataUri;
        _out.push_back(
            fal("Seedance image to video " + r, "fal-ai/bytedance/seedance/v1.5/pro/image-to-video", seedance, user()));
      }
    // Wan and Kling take durations as the strings "5", "10" and "15". Each duration yields Wan's
    // two models at two resolutions and Kling's two tiers with two models each, so 8 requests per
    // duration and 24 in all.
    for (const char *d : {"5", "10", "15"}) {
      for (const auto &r : resolutions) {
        ordered_json wan = {{"prompt", "a cat"},      {"resolution", r},
                            {"aspect_ratio", "16:9"}, {"duration", d},
                            {"negative_prompt", ""},  {"enable_prompt_expansion", true},
                            {"multi_shots", true},    {"enable_safety_checker", true}};
        _out.push_back(fal("Wan 2.6", "wan/v2.6/text-to-video", wan, user()));
        wan["image_url"] = kDataUri;
        _out.push_back(fal("Wan 2.6 image to video", "wan/v2.6/image-to-video", wan, user()));
      }
      // Kling bodies carry no resolution, and the tier changes only the model path, e.g.
      // fal-ai/kling-video/v3/pro/text-to-video.
      for (const std::string tier : {"standard", "pro"}) {
        ordered_json kling = {{"prompt", "a cat"},       {"duration", d},
                              {"aspect_ratio", "16:9"},  {"generate_audio", true},
                              {"cfg_scale", 0.5},        {"negative_prompt", "blur, distort, and low quality"},
                              {"shot_type", "customize"}};
        _out.push_back(fal("Kling 3 " + tier, "fal-ai/kling-video/v3/" + tier + "/text-to-video", kling, user()));
        kling["start_image_url"] = kDataUri;
        kling["end_image_url"] = kDataUri;
        _out.push_back(
            fal("Kling 3 " + tier + " image to video", "fal-ai/kling-video/v3/" + tier + "/image-to-video", kling, user()));
      }
    }
    // Hailuo 02 uses its own resolution names (512P, 768P, 1080P), and its standard text body has
    // none. Per duration the models add 1 + 2 + 2 × 2 = 7 requests.
    for (const char *d : {"6", "10"}) {
      _out.push_back(fal("Hailuo 02", "fal-ai/minimax/hailuo-02/standard/text-to-video",
                         {{"prompt", "a cat"}, {"duration", d}, {"prompt_optimizer", true}}, user()));
      for (const char *r : {"512P", "768P"})
        _out.push_back(fal("Hailuo 02 image to video", "fal-ai/minimax/hailuo-02/standard/image-to-video",
                           {{"prompt", "a cat"},
                            {"image_url", kDataUri},
                            {"duration", d},
                            {"resolution", r},
                            {"prompt_optimizer", true},
                            {"end_image_url", kDataUri}},
                           user()));
      for (const char *r : {"768P", "1080P"}) {
        // The Pro text body carries the image as first_frame_image, while the Pro image body uses
        // image_url.
        _out.push_back(fal("Hailuo 02 Pro", "fal-ai/minimax/hailuo-02/pro/text-to-video",
                           {{"prompt", "a cat"},
                            {"duration", d},
                            {"resolution", r},
                            {"prompt_optimizer", true},
                            {"first_frame_image", kDataUri}},
                           user()));
        _out.push_back(
            fal("Hailuo 02 Pro image to video", "fal-ai/minimax/hailuo-02/pro/image-to-video",
                {{"prompt", "a cat"}, {"image_url", kDataUri}, {"duration", d}, {"resolution", r}, {"prompt_optimizer", true}},
                user()));
      }
    }
  }

  void nanoBanana() {
    _out.push_back(fal("Nano Banana", "fal-ai/gemini-25-flash-image",
                       {{"prompt", "a cat"},
                        {"num_images", 1},
                        {"aspect_ratio", "1:1"},
                        {"output_format", "png"},
                        {"limit_generations", false},
                        {"sync_mode", false}},
                       user()));
    _out.push_back(fal("Nano Banana edit", "fal-ai/gemini-25-flash-image/edit",
                       {{"prompt", "make it blue"}, {"image_urls", ordered_json::array({kImageUrl})}, {"output_format", "png"}},
                       user()));
  }

  // Sends Kontext once without num_images and then with 2, 3 and 4. Each body is a fresh copy of
  // base, so counts do not carry over.
  void kontext() {
    ordered_json base = {{"image_url", kImageUrl},
                         {"prompt", "make it blue"},
                         {"output_format", "jpeg"},
                         {"sync_mode", false},
                         {"guidance_scale", 3.5}};
    _out.push_back(fal("Kontext one image", "fal-ai/flux-pro/kontext", base, user()));
    for (int n : {2, 3, 4}) {
      ordered_json body = base;
      body["num_images"] = n;
      _out.push_back(fal("Kontext " + std::to_string(n) + " images", "fal-ai/flux-pro/kontext", body, user()));
    }
  }

  const ProxyHarness &_signer;
  std::vector<AppRequest> _out;
  int _users = 0;
  int _sent = 0;
};

// Every chat prefix answers 200 with a small JSON body, and every fal submit gets a queue reply.
// Any status other than 200 therefore comes from the proxy, not the fake upstream.
void answerAsProviders(FakeUpstream &up) {
  for (const char *prefix : {"/anthropic", "/openai", "/gemini", "/perplexity"})
    up.on(prefix, [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, R"({"ok":true})"); });
  up.on("/fal/", [](FakeExchange &ex) -> Task<void> {
    co_await ex.respond(200, R"({"request_id":"764cabcf-b745-4b3e-ae38-1200304cf451","queue_position":0})");
  });
}

// Counts recorded requests with exactly this target, so the before/after difference shows how many
// times the proxy forwarded to that path.
std::size_t countAt(const FakeUpstream &up, const std::string &target) {
  std::size_t n = 0;
  for (const auto &r : up.requests()) n += r.target == target;
  return n;
}

} // namespace

TEST(AppRequests, EveryRequestTheAppBuildsForEveryModelPasses) {
  auto backends = std::make_shared<Backends>();
  answerAsProviders(backends->upstream);
  // Every request comes from this one address under many accounts, the
  // spread the bounds per address exist to stop.
  ProxyProcess proxy(backends,
                     {{"PAID_ACCOUNTS_PER_ADDRESS_PER_HOUR", "100000"}, {"PAID_CALLS_PER_ADDRESS_PER_MINUTE", "100000"}});
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);

  auto requests = AppRequests(signer).all();
  ASSERT_GT(requests.size(), 100u);
  for (auto &r : requests) {
    SCOPED_TRACE(r.name);
    // Kept before sending so the check below compares against the exact body the app built.
    const std::string sentBody = r.request.body();
    const auto before = countAt(backends->upstream, r.upstreamTarget);
    Reply reply = sendTo(proxy.port(), r.request);
    ASSERT_EQ(reply.status, 200u) << reply.body;
    // Exactly one more request at the expected target shows the proxy routed this request there,
    // once.
    ASSERT_EQ(countAt(backends->upstream, r.upstreamTarget), before + 1);
    // back() is this request's upstream copy because the sends run one at a time.
    if (r.bodyUnchanged) EXPECT_EQ(backends->upstream.requests().back().body, sentBody);
  }
}

// Runs with the proxy's default limits, unlike the test above, so each single user's burst must
// fit within them.
TEST(AppRequests, OneSendsBurstsOfOneUserPass) {
  auto backends = std::make_shared<Backends>();
  answerAsProviders(backends->upstream);
  ProxyProcess proxy(backends);
  ASSERT_NE(proxy.port(), 0) << proxy.output();
  ProxyHarness signer(backends);
  AppRequests app(signer);

  // A Claude reply that fails: three retries on each of its fall-back models.
  for (int i = 0; i < 12; ++i) {
    // The first 4 requests go to claude-sonnet-4-6 and the next 8 to claude-haiku-4-5-20251001,
    // all as claude-user.
    Reply r =
        sendTo(proxy.port(),
               app.chat("anthropic", i < 4 ? "claude-sonnet-4-6" : "claude-haiku-4-5-20251001", true, "claude-user").request);
    EXPECT_EQ(r.status, 200u) << i << ": " << r.body;
  }
  // An image and its three variants, one by one.
  for (const char *model : {"gpt-image-1.5", "gpt-image-1-mini"})
    for (int i = 0; i < 4; ++i) {
      // One user per model (image-user-gpt-image-1.5 and image-user-gpt-image-1-mini), with four
      // generations each.
      Reply r = sendTo(proxy.port(), app.imageGeneration(model, std::string("image-user-") + model).request);
      EXPECT_EQ(r.status, 200u) << model << " " << i << ": " << r.body;
    }
  for (int i = 0; i < 4; ++i) {
    // Four submits for banana-user. X-Request-Id runs from banana-user-1 to banana-user-4 because
    // this AppRequests has sent no fal request before.
    Reply r = sendTo(proxy.port(), app.fal("Nano Banana", "fal-ai/gemini-25-flash-image",
                                           {{"prompt", "a cat"},
                                            {"num_images", 1},
                                            {"aspect_ratio", "1:1"},
                                            {"output_format", "png"},
                                            {"limit_generations", false},
                                            {"sync_mode", false}},
                                           "banana-user")
                                       .request);
    EXPECT_EQ(r.status, 200u) << i << ": " << r.body;
  }
}
