#include "utils/error_sanitizer.h"

#include "core/errors.h"

#include <QRegularExpression>

#include <array>

namespace orvel {

namespace {

// ECMAScript's \s and \S (PCRE's own cover ASCII white space only).
#define ORVEL_WS "\\t\\n\\x0B\\f\\r \\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
#define ORVEL_SPACE "[" ORVEL_WS "]"
#define ORVEL_NON_SPACE "[^" ORVEL_WS "]"
#define ORVEL_KEY_WORDS "api[_-]?key|apikey|key|token|secret|password|auth|authorization|bearer|credentials"

bool isEcmaSpace(QChar c) {
  switch (c.unicode()) {
  case '\t':
  case '\n':
  case 0x0B:
  case '\f':
  case '\r':
  case ' ':
  case 0x00A0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
  case 0xFEFF: return true;
  default: return c.unicode() >= 0x2000 && c.unicode() <= 0x200A;
  }
}

QRegularExpression compile(const QString &pattern, bool caseInsensitive = false) {
  QRegularExpression re(pattern,
                        caseInsensitive ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
  Q_ASSERT_X(re.isValid(), "ErrorSanitizer", qPrintable(re.errorString()));
  return re;
}

struct Patterns {
  // Vendor keys first, so each gets its own marker before the keyword rule.
  QRegularExpression _openAIPattern = compile(QStringLiteral("sk-[A-Za-z0-9_\\-]{20,}"));
  QRegularExpression _perplexityPattern = compile(QStringLiteral("pplx-[A-Za-z0-9_\\-]{20,}"));
  QRegularExpression _stripeSecretPattern = compile(QStringLiteral("sk_(?:test|live)_[A-Za-z0-9]{24,}"));
  QRegularExpression _stripePublishablePattern = compile(QStringLiteral("pk_(?:test|live)_[A-Za-z0-9]{24,}"));
  QRegularExpression _firebasePattern = compile(QStringLiteral("AIza[A-Za-z0-9_\\-]{35}"));
  QRegularExpression _bearerTokenPattern = compile(QStringLiteral("Bearer" ORVEL_SPACE "+[A-Za-z0-9+/=_\\-\\.]{20,}"));
  // ID tokens and App Check tokens are JWTs: all three segments go.
  QRegularExpression _jwtPattern =
      compile(QStringLiteral("(?<![A-Za-z0-9_\\-])eyJ[A-Za-z0-9_\\-]+\\.[A-Za-z0-9_\\-]+\\.[A-Za-z0-9_\\-]*"));
  // A key word also counts at the end of an identifier ("idToken",
  // "refresh_token"), but only when a colon or an equals sign assigns it a
  // value: error codes such as "firebase_auth/network-request-failed" carry
  // no secret. The value may hold dots (JWTs, OAuth tokens).
  QRegularExpression _apiKeyPatterns = compile(QStringLiteral("(?:\\b(" ORVEL_KEY_WORDS ")\\b[\"" ORVEL_WS ":=]*"
                                                              "|(?:(?<=_)|(?-i:(?<=[a-z0-9])(?=[A-Z])))(" ORVEL_KEY_WORDS ")\\b"
                                                              "[\"" ORVEL_WS "]*[:=][\"" ORVEL_WS ":=]*)"
                                                              "([A-Za-z0-9+/=_\\-\\.]{10,})"),
                                               true);
  QRegularExpression _urlStart = compile(QStringLiteral("https?://"));
  QRegularExpression _urlWithKeyPattern =
      compile(QStringLiteral("(https?://" ORVEL_NON_SPACE "+?[/=])([A-Za-z0-9_\\-]{20,})([/" ORVEL_WS "&]|\\z)"));
  // Lengths bounded as mail addresses are, which keeps the search linear.
  QRegularExpression _emailPattern =
      compile(QStringLiteral("\\b[A-Za-z0-9._%+-]{1,64}@[A-Za-z0-9.-]{1,253}\\.[A-Za-z]{2,63}\\b"));
  // Candidate runs; redactEncoded decides which of them are data.
  QRegularExpression _base64Pattern = compile(QStringLiteral("[A-Za-z0-9+/_\\-]{40,}={0,2}"));

  bool valid() const {
    for (const auto *re :
         {&_openAIPattern, &_perplexityPattern, &_stripeSecretPattern, &_stripePublishablePattern, &_firebasePattern,
          &_bearerTokenPattern, &_jwtPattern, &_apiKeyPatterns, &_urlStart, &_urlWithKeyPattern, &_emailPattern, &_base64Pattern})
      if (!re->isValid()) return false;
    return true;
  }
};

#undef ORVEL_KEY_WORDS
#undef ORVEL_NON_SPACE
#undef ORVEL_SPACE
#undef ORVEL_WS

const Patterns &patterns() {
  static const Patterns compiled;
  return compiled;
}

const QString kRedacted = QStringLiteral("[REDACTED]");

bool isScrubbedTokenChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '/' || u == '=' ||
         u == '_' || u == '-' || u == '.' || u == '@' || u == '%';
}

// Cuts an overlong text. A secret that runs across the cut could end up too
// short for its rule, so the partial run before the cut goes as well.
QString bounded(QString text) {
  const qsizetype limit = ErrorSanitizer::kMaxScrubbedLength;
  if (text.size() <= limit) return text;
  qsizetype cut = limit;
  if (isScrubbedTokenChar(text[cut]))
    while (cut > 0 && isScrubbedTokenChar(text[cut - 1])) --cut;
  if (cut > 0 && text[cut - 1].isHighSurrogate()) --cut;
  text.truncate(cut);
  text += QLatin1String(ErrorSanitizer::kTruncatedMarker);
  return text;
}

QString replaceUrlKeys(const QString &text) {
  const auto &p = patterns();
  QString out;
  qsizetype copied = 0;
  qsizetype pos = 0;
  while (pos < text.size()) {
    const auto start = p._urlStart.match(text, pos);
    if (!start.hasMatch()) break;
    const qsizetype at = start.capturedStart();
    const auto m =
        p._urlWithKeyPattern.match(text, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (m.hasMatch()) {
      out += QStringView(text).mid(copied, at - copied);
      out += m.capturedView(1);
      out += kRedacted;
      out += m.capturedView(3);
      copied = pos = m.capturedEnd();
      continue;
    }
    // Any later address start inside the same run of non-space characters
    // sees only a subset of this one's candidates, so it fails as well.
    qsizetype next = at;
    while (next < text.size() && !isEcmaSpace(text[next])) ++next;
    pos = next;
  }
  if (copied == 0) return text;
  out += QStringView(text).mid(copied);
  return out;
}

bool looksLikeEncodedSecret(QStringView run) {
  bool upper = false, lower = false, digit = false;
  qsizetype slashes = 0;
  for (QChar c : run) {
    const char16_t u = c.unicode();
    upper |= (u >= 'A' && u <= 'Z');
    lower |= (u >= 'a' && u <= 'z');
    digit |= (u >= '0' && u <= '9');
    if (u == '/') ++slashes;
  }
  // Paths are runs too; random data has about one slash in 64 characters.
  return upper && lower && digit && slashes * 16 < run.size();
}

bool isStandardBase64Char(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

// Padded Base64 of 40+ characters goes as before; unpadded runs (tokens are
// base64url without padding) go when they look like random data.
QString redactEncoded(const QString &text) {
  const auto &p = patterns();
  const QString marker = QStringLiteral("[REDACTED_DATA]");
  QString out;
  qsizetype copied = 0;
  auto it = p._base64Pattern.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    const QStringView match = m.capturedView();
    qsizetype runEnd = match.size();
    while (runEnd > 0 && match[runEnd - 1] == u'=') --runEnd;
    const QStringView run = match.first(runEnd);
    qsizetype keep = -1; // characters of the match kept in front of the marker
    bool padded = false;
    if (runEnd < match.size()) {
      qsizetype dataStart = runEnd;
      while (dataStart > 0 && isStandardBase64Char(run[dataStart - 1])) --dataStart;
      padded = runEnd - dataStart >= 40;
      if (padded) keep = dataStart;
    }
    if (keep < 0 && looksLikeEncodedSecret(run)) keep = 0;
    if (keep < 0) continue;
    out += QStringView(text).mid(copied, m.capturedStart() - copied);
    out += match.first(keep);
    out += marker;
    // An unpadded run keeps an '=' that follows it ("name=value").
    if (!padded) out += match.mid(runEnd);
    copied = m.capturedEnd();
  }
  if (copied == 0) return text;
  out += QStringView(text).mid(copied);
  return out;
}

QString textOf(const std::exception_ptr &error) { return errorText(error); }

} // namespace

QString ErrorSanitizer::_scrub(QString text) {
  const auto &p = patterns();
  // Unusable patterns would let everything through: nothing leaves then.
  static const bool usable = p.valid();
  if (!usable) return kRedacted;
  text = bounded(std::move(text));
  text.replace(p._openAIPattern, QStringLiteral("[REDACTED_OPENAI_KEY]"));
  text.replace(p._perplexityPattern, QStringLiteral("[REDACTED_PERPLEXITY_KEY]"));
  text.replace(p._stripeSecretPattern, QStringLiteral("[REDACTED_STRIPE_SECRET]"));
  text.replace(p._stripePublishablePattern, QStringLiteral("[REDACTED_STRIPE_KEY]"));
  text.replace(p._firebasePattern, QStringLiteral("[REDACTED_FIREBASE_KEY]"));
  text.replace(p._bearerTokenPattern, QStringLiteral("Bearer [REDACTED_TOKEN]"));
  text.replace(p._jwtPattern, QStringLiteral("[REDACTED_TOKEN]"));
  text.replace(p._apiKeyPatterns, QStringLiteral("\\1\\2: [REDACTED]")); // one of the two groups is empty
  text = replaceUrlKeys(text);
  text.replace(p._emailPattern, QStringLiteral("[REDACTED_EMAIL]"));
  return redactEncoded(text);
}

QString ErrorSanitizer::sanitizeError(const QString &text) noexcept {
  try {
    return _scrub(text);
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

QString ErrorSanitizer::sanitizeError(const std::exception_ptr &error) noexcept {
  try {
    return _scrub(textOf(error));
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

QString ErrorSanitizer::sanitizeError(const std::exception &error) noexcept {
  try {
    return _scrub(errorText(error));
  } catch (...) {
    return QStringLiteral("Unknown error");
  }
}

bool ErrorSanitizer::isSensitiveMapKey(const QString &key) {
  static const std::array<QLatin1String, 15> words = {
      QLatin1String("api"),         QLatin1String("key"),  QLatin1String("token"),      QLatin1String("secret"),
      QLatin1String("password"),    QLatin1String("auth"), QLatin1String("credential"), QLatin1String("bearer"),
      QLatin1String("private"),     QLatin1String("salt"), QLatin1String("hash"),       QLatin1String("signature"),
      QLatin1String("certificate"), QLatin1String("dsn"),  QLatin1String("publishable")};
  const QString lower = key.toLower();
  for (const auto &word : words)
    if (lower.contains(word)) return true;
  return false;
}

Json ErrorSanitizer::_sanitizeValue(const Json &value) {
  if (value.is_string()) return toJson(_scrub(toQString(value.get<std::string>())));
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto &[key, item] : value.items()) {
      if (isSensitiveMapKey(toQString(key))) out[key] = kRedacted.toStdString();
      else out[key] = _sanitizeValue(item);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto &item : value) out.push_back(_sanitizeValue(item));
    return out;
  }
  return value;
}

Json ErrorSanitizer::sanitizeMap(const Json &map) noexcept {
  try {
    if (!map.is_object()) return map;
    return _sanitizeValue(map);
  } catch (...) {
    // Only allocation can fail here; an empty map leaks nothing.
    return Json::object();
  }
}

QString ErrorSanitizer::_friendly(const QString &text) {
  struct Rule {
    std::initializer_list<const char *> words;
    const char *sentence;
  };
  static const Rule rules[] = {
      {{"network", "connection"}, "Connection error. Please check your internet connection and try again."},
      {{"timeout"}, "Request timed out. Please try again."},
      {{"unauthorized", "403", "401"}, "Authentication error. Please check your API configuration."},
      {{"rate limit", "429"}, "Rate limit exceeded. Please wait a moment and try again."},
      {{"invalid", "malformed"}, "Invalid request. Please check your input and try again."},
      {{"not found", "404"}, "Resource not found. Please try again later."},
      {{"server", "500", "502", "503"}, "Server error. Please try again later."},
  };
  const QString lower = text.toLower();
  for (const auto &rule : rules)
    for (const char *word : rule.words)
      if (lower.contains(QLatin1String(word))) return QString::fromLatin1(rule.sentence);
  return QStringLiteral("An error occurred. Please try again or contact support if the problem persists.");
}

QString ErrorSanitizer::createUserFriendlyError(const QString &text) noexcept {
  try {
    return _friendly(text);
  } catch (...) {
    return QStringLiteral("An error occurred. Please try again or contact support if the problem persists.");
  }
}

QString ErrorSanitizer::createUserFriendlyError(const std::exception_ptr &error) noexcept {
  try {
    return _friendly(textOf(error));
  } catch (...) {
    return QStringLiteral("An error occurred. Please try again or contact support if the problem persists.");
  }
}

QString ErrorSanitizer::createUserFriendlyError(const std::exception &error) noexcept {
  try {
    return _friendly(errorText(error));
  } catch (...) {
    return QStringLiteral("An error occurred. Please try again or contact support if the problem persists.");
  }
}

} // namespace orvel
