/*
 * Helpers and a fixture for provider tests. Free functions build chat messages, attachments and
 * SSE bodies. ProviderTest builds each service from the record for its type and points it at a
 * FakeHttpServer through one shared ApiProxyConfig, so the test can read back exactly what was
 * sent. Every service made with make is remembered, and TearDown takes them down in a fixed order.
 * lastBody and headerNames give the test the JSON body and the headers the service set itself.
 */
#pragma once
// Providers against a loopback proxy on virtual time.
#include "services/api/api_proxy_config.h"
#include "services/api/api_service_base.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/virtual_time.h"
#include "unit/services/api/scripted_service.h"
#include "support/stream_collector.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvel::test {

inline ChatMessage userMessage(const QString &text) {
  ChatMessage m;
  m.content = text;
  m.type = MessageType::user;
  return m;
}

inline ChatMessage aiMessage(const QString &text) {
  ChatMessage m;
  m.content = text;
  m.type = MessageType::ai;
  return m;
}

// The name, path, type and size are fixed, so tests vary only the contents; pass nullopt for text
// or base64 to build an attachment that lacks that kind of content.
inline MessageAttachment attachment(std::optional<QString> text, std::optional<QString> base64, std::optional<QString> mime = {},
                                    std::optional<QStringList> pages = {}) {
  MessageAttachment a;
  a.fileName = QStringLiteral("notes.txt");
  a.filePath = QStringLiteral("/tmp/notes.txt");
  a.fileType = QStringLiteral("txt");
  a.fileSize = 10;
  a.textContent = std::move(text);
  a.base64Data = std::move(base64);
  a.mimeType = std::move(mime);
  a.additionalPages = std::move(pages);
  return a;
}

// Takes the message by value and returns the changed copy, so calls can be nested, as in
// withAttachment(userMessage("hi"), attachment(...)).
inline ChatMessage withAttachment(ChatMessage m, MessageAttachment a) {
  m.attachment = std::move(a);
  return m;
}

class ProviderTest : public VirtualTimeTest {
protected:
  // The services are disposed before release() is called on the server. Then virtual time is moved
  // on two hours and events are pumped, so timers the services still have scheduled run while the
  // fixture is alive.
  void TearDown() override {
    for (auto &s : _services) s->dispose();
    server.release();
    time.advance(std::chrono::hours(2));
    pumpEvents();
  }

  // Each service starts with the proxy config, so its requests go to the fake server. It is kept
  // in _services for TearDown. Its record comes from makeRecord, which gives null when no known
  // service has the type.
  template <class S> std::shared_ptr<S> make(AIServiceType type) {
    auto s = std::make_shared<S>(makeRecord(type));
    s->setProxyConfig(proxy);
    _services.push_back(s);
    return s;
  }

  // The body of the last request as JSON.
  Json lastBody() const { return Json::parse(server.lastRequest().body.toStdString()); }

  // The result keeps the order of the request's headers, and names are matched without regard to
  // case. Example: Host, Authorization and content-length give just Authorization.
  static QStringList headerNames(const FakeHttpRequest &r) {
    QStringList out;
    // Without what the HTTP stack adds on its own.
    static const QStringList stack = {"Host", "Content-Length", "Connection", "Accept-Encoding", "Accept-Language", "User-Agent"};
    for (const auto &[name, value] : r.headers) {
      const QString n = QString::fromUtf8(name);
      if (!stack.contains(n, Qt::CaseInsensitive)) out << n;
    }
    return out;
  }

  // Runs a stream to its end (real time only as a safety net).
  static std::unique_ptr<StreamCollector> collect(const Stream<QString> &stream) {
    auto c = std::make_unique<StreamCollector>(stream);
    EXPECT_TRUE(c->waitDone());
    return c;
  }

  // Uses EXPECT rather than ASSERT, so a probe that never finishes fails the test but lets the
  // caller go on and check the probe.
  template <class T> static void settle(const std::shared_ptr<TaskProbe<T>> &p) {
    EXPECT_TRUE(waitUntil([&] { return p->done; }));
  }

  FakeHttpServer server;
  // The composition root's part: the services reach the fake proxy.
  std::shared_ptr<ApiProxyConfig> proxy = std::make_shared<ApiProxyConfig>(nullptr, server.url(QStringLiteral("/")).toString());

private:
  // Holds shared ownership, so services stay alive until TearDown disposes them.
  std::vector<std::shared_ptr<ApiServiceBase>> _services;
};

// "data: <json>\n\n" for each event.
inline QByteArray sse(std::initializer_list<const char *> payloads, const char *lineEnd = "\n") {
  QByteArray out;
  // Example: sse({"{}", "[DONE]"}) gives "data: {}\n\ndata: [DONE]\n\n". With lineEnd "\r\n", each
  // event ends in "\r\n\r\n".
  for (const char *p : payloads) out += QByteArray("data: ") + p + lineEnd + lineEnd;
  return out;
}

} // namespace orvel::test
