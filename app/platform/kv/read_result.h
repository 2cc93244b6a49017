#pragma once
// The outcome of a store read that tells a failed read apart from an absent
// key: a caller that would overwrite stored data after reading "nothing"
// must check for Failed first.
//
// Data that must never be replaced is read this way: the account session,
// the installation identity, the conversations, the start-up flags, the
// selected model and the open conversation's id. Failed means neither write
// nor create: the owner shows what it could not read as unknown (an
// "unavailable" account, the starting page that waits) and reads again
// later; only Absent makes something new.
#include <QString>

#include <optional>

namespace orvel {

enum class ReadStatus { Value, Absent, Failed };

template <class T> struct ReadResult {
  ReadStatus status = ReadStatus::Absent;
  std::optional<T> value; // set only with Value
  QString error;          // set only with Failed
  // Failed for good: what is stored is damaged or gone, and reading it again
  // gives the same.
  bool lasting = false;

  static ReadResult of(T v) { return {ReadStatus::Value, std::move(v), QString()}; }
  static ReadResult absent() { return {ReadStatus::Absent, std::nullopt, QString()}; }
  static ReadResult failed(QString why) { return {ReadStatus::Failed, std::nullopt, std::move(why)}; }
  static ReadResult failedForGood(QString why) { return {ReadStatus::Failed, std::nullopt, std::move(why), true}; }

  bool hasValue() const { return status == ReadStatus::Value; }
  bool isAbsent() const { return status == ReadStatus::Absent; }
  bool isFailed() const { return status == ReadStatus::Failed; }
};

} // namespace orvel
