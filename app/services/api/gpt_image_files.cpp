/*
 * Names image files and does the blocking file work of GPT image generation and editing.
 * decodeAndSave takes data[0].b64_json from an answer, decodes it strictly, checks the byte count
 * against 1 KB and 20 MB, and writes it into the plan's folder. read loads a source image. The
 * OffLoop forms run the same functions through QtConcurrent::run and await the result.
 */
#include "services/api/gpt_image_files.h"

#include "core/json.h"

#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace orvel {

QString GptImageFiles::fileName(const QString &prefix, const QString &prompt, qint64 epochMillis) {
  // Only 12 hex digits of the MD5 are kept, followed by the millis, so the same prompt saved at
  // different times gets different names.
  const QByteArray digest = QCryptographicHash::hash(prompt.toUtf8(), QCryptographicHash::Md5).toHex();
  return prefix + QString::fromLatin1(digest.left(12)) + QString::number(epochMillis) + QStringLiteral(".png");
}

GptImageFiles::Outcome GptImageFiles::decodeAndSave(const QByteArray &body, const SavePlan &plan) {
  const std::optional<Json> answer = parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
  const Json *data = nullptr;
  if (answer && answer->is_object()) {
    auto it = answer->find("data");
    if (it != answer->end() && it->is_array() && !it->empty()) data = &*it;
  }
  // A body that is not a JSON object, or a "data" that is missing, not an array or empty, all give
  // the noData text.
  if (!data) return {QString(), plan.texts.noData};
  const Json &first = (*data)[0];
  const Json *encoded = nullptr;
  if (first.is_object()) {
    auto it = first.find("b64_json");
    if (it != first.end() && it->is_string() && !it->get_ref<const std::string &>().empty()) encoded = &*it;
  }
  if (!encoded) return {QString(), plan.texts.noBytes};

  const std::string &text = encoded->get_ref<const std::string &>();
  // Strict decoding: any character outside standard base64 fails the whole decode instead of being
  // skipped.
  auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
                                                QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return {QString(), plan.texts.invalidBase64};
  const QByteArray bytes = std::move(decoded.decoded);
  // Both bounds let their own value through: exactly 1024 bytes or exactly 20 MiB pass, while 500
  // bytes fails with "500" put in for %1.
  if (bytes.size() < kMinBytes) return {QString(), plan.texts.tooSmall.arg(bytes.size())};
  if (bytes.size() > kMaxBytes) return {QString(), plan.texts.tooLarge};

  if (!QDir().mkpath(plan.folder)) return {QString(), QStringLiteral("Could not create the folder for the image")};
  const QString path = plan.folder + QLatin1Char('/') + plan.fileName;
  // The name comes from a hash and a number; the check keeps it that way.
  const QString root = QDir(plan.folder).absolutePath() + QLatin1Char('/');
  if (!QFileInfo(path).absoluteFilePath().startsWith(root))
    return {QString(), QStringLiteral("Security: Invalid file path detected")};

  // Written whole or not at all: a failed write leaves no broken file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    return {QString(), QStringLiteral("Could not save the image: ") + file.errorString()};
  }
  return {path, QString()};
}

QCoro::Task<GptImageFiles::Outcome> GptImageFiles::decodeAndSaveOffLoop(QByteArray body, SavePlan plan) {
  co_return co_await QtConcurrent::run([body = std::move(body), plan = std::move(plan)]() { return decodeAndSave(body, plan); });
}

GptImageFiles::Source GptImageFiles::read(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {QByteArray(), file.errorString()};
  QByteArray bytes = file.readAll();
  // A read error after a successful open drops the partial bytes and returns only the message.
  if (file.error() != QFileDevice::NoError) return {QByteArray(), file.errorString()};
  return {std::move(bytes), QString()};
}

QCoro::Task<GptImageFiles::Source> GptImageFiles::readOffLoop(QString path) {
  co_return co_await QtConcurrent::run([path = std::move(path)]() { return read(path); });
}

} // namespace orvel
