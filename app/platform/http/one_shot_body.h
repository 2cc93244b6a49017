#pragma once
// A request body that can be read once. Qt sends a request again on its own
// when the connection closes before the answer; it does so only with a body
// it can rewind, so a body that cannot rewind makes such a request fail
// ("ContentReSendError") instead of reaching the server twice. A POST that
// starts a paid generation thus goes out at most once per attempt.
#include <QByteArray>
#include <QIODevice>

namespace orvel {

class OneShotBody final : public QIODevice {
  Q_OBJECT
public:
  explicit OneShotBody(QByteArray data, QObject *parent = nullptr);

  bool isSequential() const override { return true; }
  bool reset() override { return false; }
  qint64 bytesAvailable() const override;
  qint64 size() const override { return _data.size(); }

protected:
  qint64 readData(char *data, qint64 maxSize) override;
  qint64 writeData(const char *, qint64) override { return -1; }

private:
  QByteArray _data;
  qint64 _offset = 0;
};

} // namespace orvel
