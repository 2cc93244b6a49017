#pragma once
// The records of a crash report as the before-send hooks see and change
// them, and their JSON form on the wire.
#include "core/json.h"
#include "platform/crash/crash_level.h"
#include "platform/crash/span_status.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace orvel {

using CrashTags = std::vector<std::pair<QString, QString>>;

struct CrashBreadcrumb {
  QString message;
  QString category;
  QString type = QStringLiteral("default");
  CrashLevel level = CrashLevel::Info;
  qint64 timestampMicros = 0;
  Json data = Json::object();

  Json toJson() const;
};

struct CrashRequest {
  QString url;
  QString method;
  QString queryString;
  QString fragment;
  std::vector<std::pair<QString, QString>> headers; // in order
  Json env = Json::object();
  Json data;                   // body; null when none
  Json cookies;                // null when none
  Json other = Json::object(); // any further fields

  Json toJson() const;
};

struct CrashExceptionValue {
  QString type;
  QString value;
  QStringList frames; // innermost call first, as stack texts list them
};

struct CrashUser {
  QString id;
  QString username;
  QString email;
  Json data = Json::object(); // further fields of the user, such as settings
};

struct CrashSpanRecord {
  QString spanId;
  QString parentSpanId;
  QString op;
  QString description;
  std::optional<SpanStatus> status;
  qint64 startMicros = 0;
  qint64 endMicros = 0;
  Json data = Json::object();
};

struct CrashEvent {
  enum class Kind { Event, Transaction };

  Kind kind = Kind::Event;
  QString eventId; // 32 lower-case hex digits
  qint64 timestampMicros = 0;
  CrashLevel level = CrashLevel::Error;
  QString release;
  QString environment;
  std::optional<QString> message;
  std::vector<CrashExceptionValue> exceptions; // outermost first
  QStringList threadFrames;                    // stack of the capturing call, innermost first
  std::optional<CrashRequest> request;
  Json contexts = Json::object();
  std::vector<CrashBreadcrumb> breadcrumbs;
  Json tags = Json::object(); // text values
  std::optional<CrashUser> user;

  // Transactions only.
  QString transaction;
  QString op;
  QString traceId;
  QString spanId;
  std::optional<SpanStatus> status;
  qint64 startTimestampMicros = 0;
  Json traceData = Json::object();
  std::vector<CrashSpanRecord> spans;

  void setTag(const QString &name, const QString &value) { tags[name.toStdString()] = value.toStdString(); }
  std::optional<QString> tag(const QString &name) const { return jsonString(tags, name.toStdString()); }

  // The payload of the event's envelope item.
  Json toJson() const;
};

} // namespace orvel
