#include "providers/record_aside.h"

#include "core/errors.h"
#include "providers/providers_log.h"
#include "services/storage/enhanced_secure_storage.h"

#include <QDateTime>

namespace orvel {

namespace {

QString asideKey(const QString &prefix) {
  return prefix + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
}

void logKept(const QString &aside) {
  qCWarning(lcProviders).noquote() << "stored conversations do not read whole; kept as" << aside;
}

} // namespace

QCoro::Task<std::optional<KeptAside>> RecordAside::keep(QString prefix, QString text, KeptAside::What what) {
  const QString aside = asideKey(prefix);
  const bool kept = co_await EnhancedSecureStorage::setString(aside, std::move(text));
  if (!kept) co_return std::nullopt;
  logKept(aside);
  co_return KeptAside{aside, what};
}

QCoro::Task<std::optional<KeptAside>> RecordAside::keepLost(QString key, QString prefix, KeptAside::What what,
                                                            StillWanted wanted) {
  const QString aside = asideKey(prefix);
  const std::shared_ptr<KeyValueBackend> backend = EnhancedSecureStorage::backend();
  bool kept = false;
  try {
    co_await backend->keepAside(key, aside);
    kept = true;
  } catch (...) {
    qCWarning(lcProviders).noquote() << "an unreadable record could not be kept aside:" << errorText(std::current_exception());
  }
  if (!kept || !wanted()) co_return std::nullopt;
  logKept(aside);
  co_await EnhancedSecureStorage::remove(key);
  if (!wanted()) co_return std::nullopt;
  co_return KeptAside{aside, what};
}

} // namespace orvel
