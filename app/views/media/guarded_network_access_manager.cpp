/*
 * Filters each request the engine makes. Only a GET or HEAD to an https address the shared media
 * rule allows goes out, with the shared TLS settings when those are set; anything else is given an
 * unknown scheme, so the base manager fails it without I/O. The rule and the TLS settings live in
 * a cell shared with other code and are read under its mutex.
 */
#include "views/media/guarded_network_access_manager.h"

#include <QNetworkReply>

namespace orvel {

GuardedNetworkAccessManager::GuardedNetworkAccessManager(std::shared_ptr<MediaAccess::Cell> cell, QObject *parent)
    : QNetworkAccessManager(parent), _cell(std::move(cell)) {}

bool GuardedNetworkAccessManager::allows(const QUrl &url) const {
  QMutexLocker lock(&_cell->mutex);
  // The scheme test runs first, so a non-https URL never reaches the guard.
  return url.scheme() == QLatin1String("https") && _cell->guard.allowsNetworkUrl(url.toString(QUrl::FullyEncoded));
}

QNetworkReply *GuardedNetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) {
  const bool readOnly = op == GetOperation || op == HeadOperation;
  if (!readOnly || !allows(request.url())) {
    // A scheme no backend knows: the reply fails without any I/O.
    QNetworkRequest refused(request);
    refused.setUrl(QUrl(QStringLiteral("refused-media:")));
    return QNetworkAccessManager::createRequest(op, refused, outgoingData);
  }
  QNetworkRequest checked(request);
  // With this policy, each redirect waits for redirectAllowed, so a redirect is only followed
  // after the same check as the first request.
  checked.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
  {
    QMutexLocker lock(&_cell->mutex);
    if (_cell->tls) checked.setSslConfiguration(*_cell->tls);
  }
  QNetworkReply *reply = QNetworkAccessManager::createRequest(op, checked, outgoingData);
  // The reply is the connection's context object, so the handler goes away with the reply.
  connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl &target) {
    if (allows(target)) emit reply->redirectAllowed();
    else reply->abort();
  });
  return reply;
}

} // namespace orvel
