#pragma once
// The two dialogs of attaching: the file-open dialog (one file of pdf, txt,
// csv, json, doc, docx) and "Add a message" for a picked image. The page's
// QML dialogs in the app (QmlAttachmentDialogs), fakes in tests.
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvel {

class AttachmentDialogs {
public:
  virtual ~AttachmentDialogs() = default;
  // The chosen file's path; none when cancelled. May throw.
  virtual QCoro::Task<std::optional<QString>> openFile() = 0;
  // The text as typed ("" for Skip); none when dismissed without an action.
  virtual QCoro::Task<std::optional<QString>> askMessage() = 0;
};

} // namespace orvel
