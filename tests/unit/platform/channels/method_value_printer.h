#pragma once
// Readable gtest output for channel values.
#include "platform/channels/method_response.h"
#include "platform/channels/method_value.h"

#include <ostream>

namespace orvel {

inline void PrintTo(const MethodValue &value, std::ostream *os) {
  switch (value.type()) {
  case MethodValueType::Null: *os << "null"; return;
  case MethodValueType::Bool: *os << (*value.get<bool>() ? "true" : "false"); return;
  case MethodValueType::Int32: *os << "int32(" << *value.get<qint32>() << ")"; return;
  case MethodValueType::Int64: *os << "int64(" << *value.get<qint64>() << ")"; return;
  case MethodValueType::Float64: *os << "float64(" << *value.get<double>() << ")"; return;
  case MethodValueType::String: *os << '"' << value.get<QString>()->toStdString() << '"'; return;
  case MethodValueType::Bytes: *os << "bytes(" << value.get<QByteArray>()->toHex().toStdString() << ")"; return;
  case MethodValueType::List: {
    *os << "[";
    const char *sep = "";
    for (const auto &item : *value.get<MethodList>()) {
      *os << sep;
      PrintTo(item, os);
      sep = ", ";
    }
    *os << "]";
    return;
  }
  case MethodValueType::Map: {
    *os << "{";
    const char *sep = "";
    for (const auto &[key, item] : *value.get<MethodMap>()) {
      *os << sep;
      PrintTo(key, os);
      *os << ": ";
      PrintTo(item, os);
      sep = ", ";
    }
    *os << "}";
    return;
  }
  }
}

inline void PrintTo(const MethodResponse &response, std::ostream *os) {
  switch (response.kind) {
  case MethodResponse::Kind::Success:
    *os << "success(";
    PrintTo(response.value, os);
    *os << ")";
    return;
  case MethodResponse::Kind::Error:
    *os << "error(" << response.errorCode.toStdString() << ", " << response.errorMessage.toStdString() << ", ";
    PrintTo(response.errorDetails, os);
    *os << ")";
    return;
  case MethodResponse::Kind::NotImplemented: *os << "notImplemented"; return;
  }
}

} // namespace orvel
