/*
 * textForm joins the subclass's type name and the message. what() caches that text as std::string.
 * errorText rethrows an exception_ptr to pick the form that fits.
 */
#include "core/errors.h"

namespace orvel {

AppException::AppException(QString message) : _message(std::move(message)) {}

QString AppException::textForm() const { return typeName() + QStringLiteral(": ") + _message; }

const char *AppException::what() const noexcept {
  // Cached in a mutable member, so the returned pointer stays valid as long as the exception does.
  if (_what.empty()) _what = textForm().toStdString();
  return _what.c_str();
}

QString errorText(const std::exception &error) {
  if (auto *app = dynamic_cast<const AppException *>(&error)) return app->textForm();
  return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error) {
  if (!error) return QStringLiteral("Unknown error");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return errorText(e);
  } catch (...) {}
  return QStringLiteral("Unknown error");
}

} // namespace orvel
