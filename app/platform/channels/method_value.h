#pragma once
// A value that crosses a method channel: null, bool, int32, int64, float64,
// string, bytes, list or map (keys of any type, in insertion order).
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

namespace orvel {

class MethodValue;
using MethodList = std::vector<MethodValue>;
using MethodMap = std::vector<std::pair<MethodValue, MethodValue>>;

enum class MethodValueType { Null, Bool, Int32, Int64, Float64, String, Bytes, List, Map };

class MethodValue {
public:
  MethodValue() = default;
  MethodValue(std::nullptr_t) {}
  MethodValue(bool value) : _value(value) {}
  MethodValue(qint32 value) : _value(value) {}
  MethodValue(qint64 value) : _value(value) {}
  MethodValue(double value) : _value(value) {}
  MethodValue(const QString &value) : _value(value) {}
  // UTF-8 text; without this overload a literal would turn into a bool.
  MethodValue(const char *utf8) : _value(QString::fromUtf8(utf8)) {}
  MethodValue(const QByteArray &bytes) : _value(bytes) {}
  MethodValue(MethodList list) : _value(std::move(list)) {}
  MethodValue(MethodMap map) : _value(std::move(map)) {}

  MethodValueType type() const { return static_cast<MethodValueType>(_value.index()); }
  bool isNull() const { return type() == MethodValueType::Null; }

  // The held value when it is of type T (bool, qint32, qint64, double,
  // QString, QByteArray, MethodList, MethodMap), else nullptr.
  template <typename T> const T *get() const { return std::get_if<T>(&_value); }

  // For a map: the value of the first entry whose key is the string key.
  const MethodValue *find(QStringView key) const;

  friend bool operator==(const MethodValue &a, const MethodValue &b);

private:
  std::variant<std::monostate, bool, qint32, qint64, double, QString, QByteArray, MethodList, MethodMap> _value;
};

} // namespace orvel
