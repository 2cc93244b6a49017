// The image view against a loopback HTTPS media host: the message's address
// is fetched through the engine's guarded network manager, and an address
// the rule refuses never reaches the server.
#include "views/media/media_access.h"
#include "views/qml_module.h"

#include "media_fixture.h"
#include "support/async_helpers.h"
#include "support/fake_http_server.h"
#include "support/test_certificate.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace orvel {
namespace {

QByteArray pngBytes() {
  QImage image(320, 200, QImage::Format_RGB32);
  image.fill(QColor("#3366cc"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

std::unique_ptr<QObject> create(QQmlEngine &engine, const QByteArray &qml) {
  QQmlComponent component(&engine);
  component.setData(qml, QUrl(QStringLiteral("file:///media_view_network_test.qml")));
  std::unique_ptr<QObject> object(component.create());
  EXPECT_TRUE(object) << component.errorString().toStdString();
  return object;
}

class MediaViewNetworkTest : public ::testing::Test {
protected:
  MediaViewNetworkTest() : server(test::FakeHttpServer::Mode::Https) {
    server.route("GET", "/img.png", test::FakeHttpResponse(200, pngBytes()).header("Content-Type", "image/png"));
    registerQmlModule(engine);
  }
  test::TrustTestCertificate trust;
  test::MediaFolders dirs;
  test::FakeHttpServer server;
  QQmlEngine engine;
};

TEST_F(MediaViewNetworkTest, MessageAddressLoadsFromTheMediaHost) {
  installMediaAccess(engine, MediaAccessGuard(dirs.documents(), {QStringLiteral("127.0.0.1")}));
  const QString url = server.url(QStringLiteral("/img.png")).toString();
  auto view = create(engine, QByteArray("import QtQuick\nimport Orvel\nImageMessageView { width: 300; "
                                        "metadataJson: '{\"type\":\"gpt-image\"}'; fallbackUrl: '") +
                                 url.toUtf8() + "' }");
  ASSERT_TRUE(view);
  auto *model = view->property("model").value<QObject *>();
  EXPECT_EQ(model->property("state").toString(), "network");
  auto *image = view->findChild<QObject *>(QStringLiteral("messageImage"));
  ASSERT_TRUE(image);
  ASSERT_TRUE(test::waitUntil([&] { return image->property("status").toInt() == 1 /* Ready */; }, 60000))
      << image->property("status").toInt();
  EXPECT_EQ(server.requestCount(), 1);
  // Decoded at the width it is shown at, not at the file's 320.
  EXPECT_LE(image->property("implicitWidth").toReal(), 300.0);
}

TEST_F(MediaViewNetworkTest, ImagesOfRefusedAddressesNeverReachTheNetwork) {
  installMediaAccess(engine, MediaAccessGuard(dirs.documents(), {QStringLiteral("media.test")}));
  const QString url = server.url(QStringLiteral("/img.png")).toString();
  // Set straight on an Image, past the view's own check: the manager refuses it.
  auto image = create(engine, QByteArray("import QtQuick\nImage { source: '") + url.toUtf8() + "' }");
  ASSERT_TRUE(image);
  ASSERT_TRUE(test::waitUntil([&] { return image->property("status").toInt() == 3 /* Error */; }, 60000));
  EXPECT_EQ(server.requestCount(), 0);
}

} // namespace
} // namespace orvel
