#pragma once
// The window's notice bar: short messages at the bottom of the window, one at
// a time, each for its own duration, the rest queued. It belongs to the
// window, not to a dialog, so a notice raised as a dialog closes stays up.
#include "core/timers.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace orvel {

class NoticeBarModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen's model")
  Q_PROPERTY(bool visible READ visible NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  // The current notice's kind by name ("plain", "warning", "error",
  // "success"); the bar takes its colour for it from Theme.
  Q_PROPERTY(QString kind READ kindName NOTIFY changed)
  Q_PROPERTY(QString actionText READ actionText NOTIFY changed)
  Q_PROPERTY(int queued READ queued NOTIFY changed)

public:
  enum class Kind { plain, warning, failure, success };
  static constexpr std::chrono::milliseconds kDefaultDuration{4000};

  struct Notice {
    QString text;
    Kind kind = Kind::plain;
    std::chrono::milliseconds duration = kDefaultDuration;
    QString actionText;
    std::function<void()> action;
  };

  explicit NoticeBarModel(Timers &timers, QObject *parent = nullptr);
  ~NoticeBarModel() override;

  // "warning", "error", "success"; anything else is plain.
  static Kind kindNamed(const QString &name);
  static QString nameOf(Kind kind);

  void show(Notice notice);
  void show(const QString &text, Kind kind = Kind::plain, std::chrono::milliseconds duration = kDefaultDuration);
  // A notice that stays (its duration unused) until withdrawn, dismissed or
  // acted on, in place of an earlier lasting one. Notices shown meanwhile
  // take the bar for their time; it comes back after them.
  void showLasting(Notice notice);
  void withdrawLasting();
  bool hasLasting() const { return _lasting.has_value(); }

  bool visible() const { return _current.has_value(); }
  QString text() const { return _current ? _current->text : QString(); }
  Kind kind() const { return _current ? _current->kind : Kind::plain; }
  QString kindName() const { return nameOf(kind()); }
  QString actionText() const { return _current ? _current->actionText : QString(); }
  int queued() const { return _queue.size(); }

  // A notice raised in QML; kind is "warning", "error", "success" or plain.
  Q_INVOKABLE void post(const QString &text, const QString &kind, int durationMs);
  Q_INVOKABLE void dismiss();
  Q_INVOKABLE void triggerAction();

signals:
  void changed();

private:
  void _showNext();

  Timers &_timers;
  std::optional<Notice> _current;
  std::optional<Notice> _lasting;
  bool _currentIsLasting = false;
  QList<Notice> _queue;
  std::optional<Timers::TimerId> _timer;
};

} // namespace orvel
