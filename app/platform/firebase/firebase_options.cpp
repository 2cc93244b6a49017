/*
 * Builds the Firebase option sets and the REST URLs derived from them. fromBuildSettings reads the
 * compiled-in identifiers and fixes the production hosts, while forTesting points every endpoint
 * at one base. Each URL method appends a versioned path to its endpoint through withPath, which
 * keeps any path, host or query the endpoint already has.
 */
#include "platform/firebase/firebase_options.h"

#include "orvel_build_settings.h"

namespace orvel {

namespace {

// Joins an endpoint's own path to a path that starts with '/', dropping one trailing slash so
// there is no double slash. For example, base path "/api/" plus "/v1/x" gives "/api/v1/x", and an
// empty base path gives "/v1/x".
QUrl withPath(const QUrl &base, const QString &path) {
  QUrl url = base;
  QString prefix = url.path();
  if (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
  url.setPath(prefix + path);
  return url;
}

} // namespace

FirebaseOptions FirebaseOptions::fromBuildSettings() {
  FirebaseOptions o;
  o.apiKey = QString::fromUtf8(build::kFirebaseApiKey);
  o.appId = QString::fromUtf8(build::kFirebaseAppId);
  o.projectId = QString::fromUtf8(build::kFirebaseProjectId);
  o.projectNumber = QString::fromUtf8(build::kFirebaseProjectNumber);
  o.installationsEndpoint = QUrl(QStringLiteral("https://firebaseinstallations.googleapis.com"));
  o.remoteConfigEndpoint = QUrl(QStringLiteral("https://firebaseremoteconfig.googleapis.com"));
  o.remoteConfigRealtimeEndpoint = QUrl(QStringLiteral("https://firebaseremoteconfigrealtime.googleapis.com"));
  return o;
}

FirebaseOptions FirebaseOptions::forTesting(const QUrl &base) {
  FirebaseOptions o;
  o.apiKey = QStringLiteral("test-api-key");
  o.appId = QStringLiteral("1:100000000001:ios:0123456789abcdef");
  o.projectId = QStringLiteral("orvel-test");
  o.projectNumber = QStringLiteral("100000000001");
  o.installationsEndpoint = base;
  o.remoteConfigEndpoint = base;
  o.remoteConfigRealtimeEndpoint = base;
  return o;
}

QUrl FirebaseOptions::installationsUrl(const QString &suffix) const {
  // The suffix is appended verbatim after "installations", so a non-empty suffix needs its own
  // leading slash. An empty suffix gives the collection URL.
  return withPath(installationsEndpoint, QStringLiteral("/v1/projects/%1/installations%2").arg(projectId, suffix));
}

QUrl FirebaseOptions::remoteConfigFetchUrl() const {
  // Remote Config paths use the project number, while the Installations path above uses the
  // project id.
  return withPath(remoteConfigEndpoint, QStringLiteral("/v1/projects/%1/namespaces/firebase:fetch").arg(projectNumber));
}

QUrl FirebaseOptions::remoteConfigRealtimeUrl() const {
  return withPath(remoteConfigRealtimeEndpoint,
                  QStringLiteral("/v1/projects/%1/namespaces/firebase:streamFetchInvalidations").arg(projectNumber));
}

} // namespace orvel
