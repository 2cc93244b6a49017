#pragma once
// The files of GPT image generation and editing: the source image an edit
// uploads and the PNG an answer carries. Decoding a 20 MB image and writing
// it take long enough to stall the window, so the work runs on a worker
// thread and the caller resumes on its own event loop; the workers touch
// nothing but their arguments.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace orvel {

class GptImageFiles {
public:
  static constexpr qint64 kMinBytes = 1024;
  static constexpr qint64 kMaxBytes = 20 * 1024 * 1024;

  // The failure texts of one road (generation or edit).
  struct Texts {
    QString noData;        // no non-empty "data" list
    QString noBytes;       // "b64_json" missing or empty
    QString invalidBase64; // "b64_json" is no standard base64
    QString tooSmall;      // %1: the byte count
    QString tooLarge;
  };

  struct SavePlan {
    QString folder;   // absolute; made with its parents when missing
    QString fileName; // see fileName()
    Texts texts;
  };

  // A path, or the message of the failure.
  struct Outcome {
    QString path;
    QString error;
    bool ok() const { return error.isEmpty(); }
  };

  struct Source {
    QByteArray bytes;
    QString error;
  };

  // prefix + the first 12 hex digits of the prompt's MD5 + millis + ".png".
  static QString fileName(const QString &prefix, const QString &prompt, qint64 epochMillis);

  // Reads the answer body (JSON with data[0].b64_json), decodes the image,
  // checks its size and writes it. Blocking.
  static Outcome decodeAndSave(const QByteArray &body, const SavePlan &plan);
  static QCoro::Task<Outcome> decodeAndSaveOffLoop(QByteArray body, SavePlan plan);

  // The file's bytes (the size limits are the caller's). Blocking.
  static Source read(const QString &path);
  static QCoro::Task<Source> readOffLoop(QString path);
};

} // namespace orvel
