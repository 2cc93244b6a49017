// "/proxyImage": generation as JSON, editing as a multipart upload that the
// proxy rebuilds with only the fields it chose.
#include <gtest/gtest.h>

#include "multipart_form.h"
#include "proxy_harness.h"

using namespace orvel::proxy;
using namespace orvel::proxy::test;
using nlohmann::json;

namespace {

// The fake upstream returns this exact text, so the tests compare the relayed body byte for byte
// to show that the proxy passes the answer on unchanged.
const std::string kImageAnswer = R"({"created":1,"data":[{"b64_json":"iVBORw0KGgo="}]})";

// The upload as the app builds it (Qt style boundary, quoted).
// The app asks for "medium" from a mini model and "high" from the others.
Request editRequest(ProxyHarness &h, const std::string &model, const std::string &image) {
  // The boundary is sent quoted in Content-Type (see the set call below), so the proxy has to take
  // the quotes off before it can find the parts.
  const std::string boundary = "boundary_.oOo._MjAxNDU2Nzg5MA==";
  std::string body;
  // Each part is "--" + boundary, CRLF, its header lines, a blank line, its data, then CRLF. The
  // closing delimiter at the end adds a trailing "--".
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n" + model + "\r\n";
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nmake it blue\r\n";
  // Content-Type comes before Content-Disposition in this part. The edit test checks that the file
  // name and the content type both come through the rebuild.
  body += "--" + boundary +
          "\r\nContent-Type: image/png\r\nContent-Disposition: form-data; name=\"image\"; filename=\"image.png\"\r\n\r\n" +
          image + "\r\n";
  body += "--" + boundary + "--\r\n";
  Request req = h.post("/proxyImage", body);
  req.set(http::field::content_type, "multipart/form-data; boundary=\"" + boundary + "\"");
  req.set("X-Provider", "gptimageedit");
  req.set("X-Model", model);
  // "gpt-image-1-mini" contains "mini" and gets "medium", while "gpt-image-1.5" gets "high". The
  // edit test expects "medium" in the form the proxy rebuilds.
  req.set("X-Quality", model.find("mini") != std::string::npos ? "medium" : "high");
  return req;
}

} // namespace

TEST(ImageRelay, GenerationGoesToTheImagesEndpoint) {
  ProxyHarness h;
  // Every /openai request gets a 200 with kImageAnswer, so a wrong status can only come from the
  // proxy.
  h.upstream().on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, kImageAnswer); });
  json body = {{"model", "gpt-image-1.5"}, {"prompt", "a red car"}, {"n", 1},
               {"size", "1024x1024"},      {"quality", "high"},     {"output_format", "png"}};
  Request req = h.post("/proxyImage", body.dump());
  req.set("X-Provider", "gptimage");
  Reply reply = h.send(req);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.body, kImageAnswer);
  // requests().back() is the last request the fake upstream received.
  auto sent = h.upstream().requests().back();
  EXPECT_EQ(sent.target, "/openai/v1/images/generations");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-openai-test-key");
  // A generation body is relayed as it was sent, so it must equal the same dump() text.
  EXPECT_EQ(sent.body, body.dump());
}

TEST(ImageRelay, EditIsRebuiltWithModelQualityPromptAndTheImageBytes) {
  ProxyHarness h;
  h.upstream().on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, kImageAnswer); });
  // The loop below adds 3000 bytes of i*7 cast to char. Because 7 and 256 share no factor, the
  // first 256 steps reach every byte value, including NUL, CR and LF.
  std::string image = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 3000; ++i) image.push_back(static_cast<char>(i * 7));
  // This tail looks like a part delimiter but carries a different boundary, so a reader that split
  // on it would cut the image short.
  image += "\r\n--not-the-boundary\r\n";

  Reply reply = h.send(editRequest(h, "gpt-image-1-mini", image));
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.body, kImageAnswer);

  auto sent = h.upstream().requests().back();
  EXPECT_EQ(sent.target, "/openai/v1/images/edits");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-openai-test-key");
  // The form is parsed with the boundary from the Content-Type header that the proxy itself wrote.
  auto form = MultipartForm::parse(sent.header("content-type"), sent.body);
  ASSERT_TRUE(form);
  EXPECT_EQ(form->find("model")->data, "gpt-image-1-mini");
  EXPECT_EQ(form->find("prompt")->data, "make it blue");
  EXPECT_EQ(form->find("quality")->data, "medium");
  ASSERT_TRUE(form->find("image"));
  // Exact equality shows that the rebuild neither trims nor changes any image byte, including the
  // CRLF and the fake delimiter at the end.
  EXPECT_EQ(form->find("image")->data, image);
  EXPECT_EQ(form->find("image")->fileName, "image.png");
  EXPECT_EQ(form->find("image")->contentType, "image/png");
}

TEST(ImageRelay, BadEditsAreRefused) {
  ProxyHarness h;
  h.upstream().on("/openai", [](FakeExchange &ex) -> Task<void> { co_await ex.respond(200, kImageAnswer); });
  struct Case {
    const char *name;
    std::function<void(Request &)> change;
    unsigned status;
  };
  // Each case changes one thing on an otherwise valid edit request and names the status it must
  // get.
  const std::vector<Case> cases = {
      {"model not allowed", [](Request &r) { r.set("X-Model", "dall-e-9"); }, 403},
      {"unknown quality", [](Request &r) { r.set("X-Quality", "ultra"); }, 400},
      {"not multipart", [](Request &r) { r.set(http::field::content_type, "application/json"); }, 400},
      {"truncated body",
       [](Request &r) {
         // Dropping the last 10 bytes removes the closing "--\r\n" and the end of the boundary.
         // prepare_payload then sets Content-Length to the shorter size, so only the multipart
         // framing is broken.
         r.body().resize(r.body().size() - 10);
         r.prepare_payload();
       },
       400},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Request req = editRequest(h, "gpt-image-1.5", std::string(2000, 'x'));
    c.change(req);
    EXPECT_EQ(h.send(req).status, c.status);
  }
  // Not one of the refused edits may reach the upstream.
  EXPECT_EQ(h.upstream().requests().size(), 0u);
}
