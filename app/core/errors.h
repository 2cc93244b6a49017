#pragma once
// The application's exception family. Later layers classify failures by
// substrings of textForm(), so the forms below are kept exact.
#include <QString>
#include <exception>
#include <string>

namespace orvel {

class AppException : public std::exception {
public:
  explicit AppException(QString message);
  ~AppException() override = default;

  const QString &message() const { return _message; }
  // The exception's name as it leads the text form ("Exception", "Bad state").
  virtual QString typeName() const = 0;
  // "<typeName>: <message>", the text every later layer reads.
  QString textForm() const;
  const char *what() const noexcept override;

private:
  QString _message;
  mutable std::string _what;
};

// A failure meant for the user: "Exception: <message>".
class Exception : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("Exception"); }
};

// A call made in a state that does not allow it: "Bad state: <message>".
class StateError : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("Bad state"); }
};

// A limit passed: "TimeoutException: <message>".
class TimeoutException : public AppException {
public:
  using AppException::AppException;
  QString typeName() const override { return QStringLiteral("TimeoutException"); }
};

// The text form of any caught exception: AppException's own form, otherwise
// what() of a standard exception, "Unknown error" for anything else.
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);

// True when the exception is (or derives from) E.
template <class E> bool errorIs(const std::exception_ptr &error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const E &) {
    return true;
  } catch (...) {}
  return false;
}

} // namespace orvel
