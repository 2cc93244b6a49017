#pragma once
// The real Orvel_AI as a child process with its item dump on
// (ORVEL_DUMP_ITEMS=1): the latest complete dump says which named items
// show, where (window coordinates), with which text and focus.
#include <QObject>
#include <QProcess>
#include <QRect>
#include <QString>

#include <functional>
#include <string>
#include <optional>
#include <vector>

namespace orvel::test {

struct ShownItem {
  QString name;
  QRect rect;
  bool focused = false;
  bool enabled = true;
  bool checked = false;
  QString text;
};

class WindowProcess : public QObject {
public:
  explicit WindowProcess(const QProcessEnvironment &env);
  ~WindowProcess() override;

  bool start();
  qint64 pid() const { return _process.processId(); }
  bool running() const { return _process.state() != QProcess::NotRunning; }

  // The latest complete dump and its number (0 before the first).
  const std::vector<ShownItem> &items() const { return _items; }
  quint64 dumpNumber() const { return _dumpNumber; }
  std::optional<ShownItem> item(const QString &name) const;
  std::vector<ShownItem> itemsNamed(const QString &name) const;
  std::vector<ShownItem> itemsStartingWith(const QString &prefix) const;
  // Every text of the items of that name, in dump order.
  QStringList texts(const QString &name) const;

  // Pumps the event loop until pred holds on a dump made after this call
  // (or the process ends, or realMs pass).
  bool waitFor(const std::function<bool()> &pred, int realMs = 30000);

  // The exit code, or -1 when it crashed or did not end within realMs.
  int waitExit(int realMs = 30000);
  // The latest dump, one item a line (for failure messages).
  std::string describe() const;
  // What it wrote besides the dumps.
  const QString &log() const { return _log; }

private:
  void _read();

  QProcess _process;
  QByteArray _pending;
  std::vector<ShownItem> _building;
  std::vector<ShownItem> _items;
  quint64 _dumpNumber = 0;
  QString _log;
};

} // namespace orvel::test
