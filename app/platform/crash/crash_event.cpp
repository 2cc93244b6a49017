/*
 * Serializes crash records to the JSON payload of the event envelope. Times stored as integer
 * microseconds become float seconds, and QString fields become std::string. Most optional or empty
 * fields are left out, and frame lists stored innermost first are reversed. CrashEvent::toJson
 * assembles the event from the request, breadcrumb, frame and span helpers. For a transaction it
 * also adds a trace context and the span list, and each span takes the event's trace id.
 */
#include "platform/crash/crash_event.h"

namespace orvel {

namespace {

// Example: 1500000 microseconds becomes 1.5.
Json seconds(qint64 micros) { return static_cast<double>(micros) / 1e6; }

// QString::toStdString gives UTF-8 bytes.
std::string str(const QString &text) { return text.toStdString(); }

// The ingest lists frames oldest call first.
Json framesJson(const QStringList &innermostFirst) {
  Json frames = Json::array();
  // Reverse iteration: stored frames c, b, a (innermost c) come out as a, b, c.
  for (auto it = innermostFirst.crbegin(); it != innermostFirst.crend(); ++it) frames.push_back(Json{{"function", str(*it)}});
  return Json{{"frames", frames}};
}

// parent_span_id is always written, even when empty. trace_id comes from the event, not the span,
// and description, status and data are added only when set.
Json spanJson(const CrashSpanRecord &span, const QString &traceId) {
  Json out = Json::object();
  out["span_id"] = str(span.spanId);
  out["parent_span_id"] = str(span.parentSpanId);
  out["trace_id"] = str(traceId);
  out["op"] = str(span.op);
  if (!span.description.isEmpty()) out["description"] = str(span.description);
  out["start_timestamp"] = seconds(span.startMicros);
  out["timestamp"] = seconds(span.endMicros);
  if (span.status) out["status"] = str(spanStatusText(*span.status));
  if (!span.data.empty()) out["data"] = span.data;
  return out;
}

} // namespace

// message and level are always written, even when empty. category and data are added only when
// non-empty.
Json CrashBreadcrumb::toJson() const {
  Json out = Json::object();
  out["timestamp"] = seconds(timestampMicros);
  out["type"] = str(type);
  if (!category.isEmpty()) out["category"] = str(category);
  out["message"] = str(message);
  out["level"] = str(crashLevelText(level));
  if (!data.empty()) out["data"] = data;
  return out;
}

// Only non-empty fields are written. The entries of other are merged last, so a key there such as
// "url" overwrites the field written above.
Json CrashRequest::toJson() const {
  Json out = Json::object();
  if (!url.isEmpty()) out["url"] = str(url);
  if (!method.isEmpty()) out["method"] = str(method);
  if (!queryString.isEmpty()) out["query_string"] = str(queryString);
  if (!fragment.isEmpty()) out["fragment"] = str(fragment);
  if (!headers.empty()) {
    Json h = Json::object();
    for (const auto &[name, value] : headers) h[str(name)] = str(value);
    out["headers"] = h;
  }
  if (!env.empty()) out["env"] = env;
  if (!data.is_null()) out["data"] = data;
  if (!cookies.is_null()) out["cookies"] = cookies;
  for (const auto &[key, value] : other.items()) out[key] = value;
  return out;
}

Json CrashEvent::toJson() const {
  Json out = Json::object();
  out["event_id"] = str(eventId);
  out["timestamp"] = seconds(timestampMicros);
  out["platform"] = "native";
  // Only plain events carry a level; a transaction gets none.
  if (kind == Kind::Event) out["level"] = str(crashLevelText(level));
  if (!release.isEmpty()) out["release"] = str(release);
  if (!environment.isEmpty()) out["environment"] = str(environment);
  if (kind == Kind::Transaction) {
    out["type"] = "transaction";
    out["transaction"] = str(transaction);
    out["start_timestamp"] = seconds(startTimestampMicros);
  }
  // The text is wrapped as {"formatted": text}.
  if (message) out["message"] = Json{{"formatted", str(*message)}};
  if (!exceptions.empty()) {
    Json values = Json::array();
    // The ingest lists chained exceptions innermost last.
    for (auto it = exceptions.crbegin(); it != exceptions.crend(); ++it) {
      Json value{{"type", str(it->type)}, {"value", str(it->value)}};
      if (!it->frames.isEmpty()) value["stacktrace"] = framesJson(it->frames);
      values.push_back(value);
    }
    out["exception"] = Json{{"values", values}};
  }
  if (!threadFrames.isEmpty()) {
    // A single thread entry with id 0, marked both main and current, holds the capturing stack.
    Json thread{{"id", 0}, {"main", true}, {"current", true}, {"stacktrace", framesJson(threadFrames)}};
    out["threads"] = Json{{"values", Json::array({thread})}};
  }
  if (request) out["request"] = request->toJson();
  if (!tags.empty()) out["tags"] = tags;
  if (user) {
    Json u = Json::object();
    if (!user->id.isEmpty()) u["id"] = str(user->id);
    if (!user->username.isEmpty()) u["username"] = str(user->username);
    if (!user->email.isEmpty()) u["email"] = str(user->email);
    // User data is included only when it is a non-empty object.
    if (user->data.is_object() && !user->data.empty()) u["data"] = user->data;
    out["user"] = u;
  }
  // A contexts value that is not an object is replaced by an empty object. For a transaction,
  // ctx["trace"] below overwrites any trace context the hooks set.
  Json ctx = contexts.is_object() ? contexts : Json::object();
  if (kind == Kind::Transaction) {
    Json trace{{"trace_id", str(traceId)}, {"span_id", str(spanId)}, {"op", str(op)}};
    if (status) trace["status"] = str(spanStatusText(*status));
    if (!traceData.empty()) trace["data"] = traceData;
    ctx["trace"] = trace;
    Json list = Json::array();
    for (const auto &span : spans) list.push_back(spanJson(span, traceId));
    out["spans"] = list;
  }
  // contexts is omitted when empty, as for a plain event with no contexts.
  if (!ctx.empty()) out["contexts"] = ctx;
  if (!breadcrumbs.empty()) {
    Json values = Json::array();
    for (const auto &crumb : breadcrumbs) values.push_back(crumb.toJson());
    out["breadcrumbs"] = Json{{"values", values}};
  }
  out["sdk"] = Json{{"name", "orvel.crash"}, {"version", "1.0.0"}};
  return out;
}

} // namespace orvel
