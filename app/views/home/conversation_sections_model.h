#pragma once
// The drawer's conversation list: every conversation whose title matches the
// search, grouped by model type in order of each group's first (most
// important) conversation, one header row before each group. The model
// changes by row inserts, removes and dataChanged, never by a reset, so a
// search keystroke touches only the rows that come or go.
#include "core/clock.h"
#include "models/conversation.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvel {

class ConversationSectionsModel : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the home screen's model")
  Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY emptyTextChanged)
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
  // The one font every sign of the drawer is drawn in (views/sign_font.h);
  // "" leaves them to the text's font.
  Q_PROPERTY(QString signFamily READ signFamily CONSTANT FINAL)

public:
  enum Role {
    KindRole = Qt::UserRole + 1, // "header" or "conversation"
    KeyRole,
    LabelRole, // header: "Claude (3)"
    SymbolRole,
    ConversationIdRole,
    TitleRole,
    SubtitleRole, // "4 messages • 2h ago"
    PinnedRole,
    OpenRole,
  };

  // The clock decides the elapsed-time texts; it must outlive the model.
  explicit ConversationSectionsModel(const Clock &clock, QObject *parent = nullptr);

  // All conversations, pinned first, then the most recently modified first.
  void setConversations(QList<Conversation> sorted);
  void setCurrentConversationId(std::optional<QString> id);
  // Kept exactly as typed: a query of spaces matches titles holding them.
  void setSearchQuery(const QString &query);
  QString searchQuery() const { return _query; }
  // "" while rows are shown; the two-line hint for an empty history, or
  // "No conversations found" for a search that matches nothing.
  QString emptyText() const;
  // The elapsed-time texts move on with the clock; the drawer refreshes them
  // when it opens.
  Q_INVOKABLE void refreshTimes();

  std::optional<Conversation> conversation(const QString &id) const;

  // Every sign the drawer shows: each model's symbol, and the drawer's own
  // (pinned, a conversation, delete, help, feedback, settings).
  static QString drawerSigns();
  QString signFamily() const;

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

signals:
  void searchQueryChanged();
  void emptyTextChanged();
  void countChanged();

private:
  struct Row {
    QString key;
    bool header = false;
    QString label;
    QString symbol;
    QString conversationId;
    QString title;
    QString subtitle;
    bool pinned = false;
    bool open = false;
    friend bool operator==(const Row &, const Row &) = default;
  };

  QList<Row> _buildRows() const;
  // What the filter reads of each conversation of _all, worked out when the
  // list or the time changes rather than on every keystroke of a search.
  struct Listed {
    QString lowerTitle;
    QString key;
    QString subtitle;
  };
  void _prepare();
  void _apply(const QList<Row> &rows);

  const Clock &_clock;
  QList<Conversation> _all;
  QList<Listed> _listed; // one per conversation of _all
  std::optional<QString> _currentId;
  QString _query;
  QList<Row> _rows;
  QString _emptyText;
};

} // namespace orvel
