#pragma once
// Scripted image-edit runners: they record what they were asked, answer
// with what the test set, and count cancels and disposals; and the media
// files they edit.
#include "core/errors.h"
#include "core/stream.h"
#include "core/stream_reader.h"
#include "providers/image_edit_runner.h"
#include "providers/kontext_edit_runner.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace orvel::test {

class FakeKontext : public KontextEditRunner {
public:
  QCoro::Task<QList<ChatMessage>> editImage(QString url, QString, AIService, std::optional<double> guidance,
                                            std::optional<int> numImages) override {
    calls.push_back({url, guidance, numImages});
    if (gate) {
      StreamReader<int> reader(gate->stream());
      co_await reader.next(); // held until cancelled
    }
    if (!failWith.isEmpty()) throw Exception(failWith);
    co_return replies;
  }
  void cancelGeneration() override {
    ++cancels;
    if (gate && !gate->isClosed()) {
      failWith = QStringLiteral("Exception: Generation cancelled");
      gate->close();
    }
  }
  std::shared_ptr<StreamController<int>> gate;
  void dispose() override { ++disposals; }
  struct Call {
    QString url;
    std::optional<double> guidance;
    std::optional<int> numImages;
  };
  std::vector<Call> calls;
  QString failWith;
  QList<ChatMessage> replies;
  int cancels = 0;
  int disposals = 0;
};

class FakeImageEdit : public ImageEditRunner {
public:
  QCoro::Task<ChatMessage> editImage(QString path, QString instruction, AIService) override {
    paths.push_back(path);
    if (gate) {
      StreamReader<int> reader(gate->stream());
      co_await reader.next(); // held until cancelled
      if (gate->isClosed() && cancels > 0) throw Exception(QStringLiteral("Exception: Generation cancelled"));
    }
    ChatMessage m;
    m.type = MessageType::ai;
    m.content = reply;
    Q_UNUSED(instruction);
    co_return m;
  }
  void cancelGeneration() override {
    ++cancels;
    if (gate && !gate->isClosed()) gate->close();
  }
  void dispose() override { ++disposals; }
  std::shared_ptr<StreamController<int>> gate;
  QStringList paths;
  QString reply;
  int cancels = 0;
  int disposals = 0;
};

// A small file in dir, standing for a media file the app wrote.
inline QString mediaFile(const QTemporaryDir &dir, const QString &name) {
  const QString path = dir.filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("png");
  return path;
}

} // namespace orvel::test
