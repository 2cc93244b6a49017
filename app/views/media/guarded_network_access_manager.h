#pragma once
// The network access manager of a QML engine with media views: a request
// (or a redirect) to an address the media rule refuses fails at once and
// never reaches the network; only GET and HEAD run.
#include "views/media/media_access.h"

#include <QNetworkAccessManager>

#include <memory>

namespace orvel {

class GuardedNetworkAccessManager : public QNetworkAccessManager {
  Q_OBJECT

public:
  GuardedNetworkAccessManager(std::shared_ptr<MediaAccess::Cell> cell, QObject *parent = nullptr);

protected:
  QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;

private:
  bool allows(const QUrl &url) const;

  std::shared_ptr<MediaAccess::Cell> _cell;
};

} // namespace orvel
