/*
 * Each public action checks its guard flags, then starts a coroutine through QCoro::connect and
 * returns at once. Every coroutine copies the shared dependencies it needs and holds a QPointer to
 * the model, and after each await it checks that pointer before touching members or showing
 * alerts. The e-mail card shares _busy, _codeSent and _emailError. sendVerificationCode must
 * succeed, setting _codeSent, before verifyAndLinkEmail does anything, and only useDifferentEmail
 * clears _codeSent again. _exporting and _deleting keep a second export or deletion from starting
 * while one runs, and every property reports through the single changed signal.
 */
#include "views/account/account_actions_model.h"

#include "core/clock.h"
#include "core/timers.h"
#include "core/errors.h"
#include "views/account/export_file_writer.h"
#include "views/views_log.h"

#include <QPointer>

namespace orvel {

namespace {

// Title of both failure alerts an export can end with.
const QString kExportFailed = QStringLiteral("Export Failed");

// Only title and text are set; every other field keeps the value a default-constructed Alert has.
Alert okAlert(QString title, QString text) {
  Alert alert;
  alert.title = std::move(title);
  alert.text = std::move(text);
  return alert;
}

} // namespace

AccountActionsModel::AccountActionsModel(Dependencies dependencies, AlertDialogs &dialogs, SettingsUpdate updateSettings,
                                         QObject *parent)
    : QObject(parent), _deps(std::move(dependencies)), _dialogs(dialogs), _updateSettings(std::move(updateSettings)) {
  // linked and linkedEmail are read straight from the account, so its changes are forwarded for
  // QML to re-read them.
  connect(_deps.account.get(), &AccountOperations::changed, this, &AccountActionsModel::changed);
}

QString AccountActionsModel::userText(const std::exception_ptr &error) {
  // QString::remove drops every occurrence, so "Exception: Invalid code" becomes "Invalid code".
  return errorText(error).remove(QStringLiteral("Exception: "));
}

bool AccountActionsModel::linked() const {
  const std::optional<QString> address = _deps.account->linkedEmail();
  // An address that is set but unverified still shows in linkedEmail while linked stays false.
  return address && !address->isEmpty() && _deps.account->isEmailVerified();
}

QString AccountActionsModel::linkedEmail() const { return _deps.account->linkedEmail().value_or(QString()); }

void AccountActionsModel::setEmail(const QString &email) {
  // Equal values are ignored, so a binding that writes the same text back emits nothing.
  if (email == _email) return;
  _email = email;
  emit changed();
}

void AccountActionsModel::setCode(const QString &code) {
  if (code == _code) return;
  _code = code;
  emit changed();
}

void AccountActionsModel::setConfirmedPermanent(bool confirmed) {
  if (confirmed == _confirmedPermanent) return;
  _confirmedPermanent = confirmed;
  emit changed();
}

// Uses the untrimmed field, so leading or trailing spaces the user typed appear in the prompt.
QString AccountActionsModel::codePrompt() const { return QStringLiteral("Enter the 8-digit code sent to ") + _email; }

void AccountActionsModel::_setBusy(bool busy) {
  // Emits even when the value is unchanged; the coroutines rely on this to publish fields they
  // assigned without emitting.
  _busy = busy;
  emit changed();
}

void AccountActionsModel::_setError(std::optional<QString> error) {
  _emailError = std::move(error);
  emit changed();
}

void AccountActionsModel::sendVerificationCode() {
  // Once a code is sent this does nothing until useDifferentEmail resets the card.
  if (_busy || _codeSent) return;
  if (!_confirmedPermanent) {
    _setError(QStringLiteral("Please confirm you understand the email is permanently stored"));
    return;
  }
  const QString address = _email.trimmed();
  // Only a trimmed, non-empty text containing an '@' passes; the server decides the rest.
  if (address.isEmpty() || !address.contains(QLatin1Char('@'))) {
    _setError(QStringLiteral("Please enter a valid email address"));
    return;
  }
  // The empty callback runs when the task ends and only while this object lives; it just gives the
  // task a context.
  QCoro::connect(_sendVerificationCode(), this, [] {});
}

QCoro::Task<void> AccountActionsModel::_sendVerificationCode() {
  QPointer<AccountActionsModel> self(this);
  // The copy keeps the account object alive for the await even if the model is destroyed
  // meanwhile.
  const std::shared_ptr<AccountOperations> account = _deps.account;
  // Cleared without emitting; the emit in _setBusy right after publishes it.
  _emailError.reset();
  _setBusy(true);
  std::optional<QString> failure;
  try {
    co_await account->sendVerificationCode(_email.trimmed());
  } catch (...) {
    failure = userText(std::current_exception());
  }
  // The model is gone, so none of its members may be touched.
  if (!self) co_return;
  if (!failure) _codeSent = true;
  // On success this assigns an empty optional, clearing the error; _setBusy's emit publishes it
  // together with _codeSent.
  _emailError = failure;
  _setBusy(false);
}

void AccountActionsModel::verifyAndLinkEmail() {
  if (_busy || !_codeSent) return;
  // Only the trimmed length is checked, so any eight characters go to the server.
  if (_code.trimmed().size() != 8) {
    _setError(QStringLiteral("Please enter the 8-digit code"));
    return;
  }
  QCoro::connect(_verifyAndLinkEmail(), this, [] {});
}

QCoro::Task<void> AccountActionsModel::_verifyAndLinkEmail() {
  QPointer<AccountActionsModel> self(this);
  const std::shared_ptr<AccountOperations> account = _deps.account;
  // Captured before the await, so the address handed to the settings is the one that was verified
  // even if the field changes meanwhile.
  const QString address = _email.trimmed();
  _emailError.reset();
  _setBusy(true);
  std::optional<QString> failure;
  try {
    co_await account->verifyAndLinkEmail(address, _code.trimmed());
  } catch (...) {
    failure = userText(std::current_exception());
  }
  if (!self) co_return;
  if (failure) {
    _emailError = failure;
    _setBusy(false);
    co_return;
  }
  UserSettings::Changes changes;
  changes.linkedEmail = std::optional<QString>(address);
  changes.isEmailVerified = true;
  // The page learns of the link only through this callback; a null one skips it.
  if (_updateSettings) _updateSettings(changes);
  // _codeSent stays true, so the card stays on the code step until useDifferentEmail.
  _code.clear();
  _setBusy(false);
  // Nothing after this await touches the model, so no pointer check follows it.
  co_await _dialogs.show(
      okAlert(QStringLiteral("Email Linked"), QStringLiteral("Your email address is now linked to this account.")));
}

void AccountActionsModel::useDifferentEmail() {
  if (_busy) return;
  _codeSent = false;
  _confirmedPermanent = false;
  _code.clear();
  _emailError.reset();
  emit changed();
}

void AccountActionsModel::exportUserData() {
  if (_exporting) return;
  QCoro::connect(_exportUserData(), this, [] {});
}

QCoro::Task<void> AccountActionsModel::_exportUserData() {
  QPointer<AccountActionsModel> self(this);
  const std::shared_ptr<AccountOperations> account = _deps.account;
  // Set before the first await, so exportUserData's guard turns away another export while this
  // dialog is open.
  _exporting = true; // no second export while this one asks
  emit changed();
  Alert ask;
  ask.title = QStringLiteral("Download My Data");
  ask.text = QStringLiteral("A JSON file will be created containing your:\n\n"
                            "• Linked email (if set)\n"
                            "• Media generation job records\n\n"
                            "This may take a few moments.");
  ask.acceptText = QStringLiteral("Download");
  ask.cancelText = QStringLiteral("Cancel");
  ask.cancelIsDefault = true;
  const bool accepted = co_await _dialogs.show(ask);
  // A model that vanished while asking means nothing is exported.
  if (!self) co_return;
  if (!accepted) {
    _exporting = false;
    emit changed();
    co_return;
  }

  std::optional<Alert> outcome;
  try {
    const Json data = co_await account->exportUserData();
    // The file is stamped with the wall-clock time at which the data arrived; timersOr falls back
    // to the installed timers when none were given.
    const qint64 now = timersOr(_deps.timers).clock().wallMillis();
    const std::optional<QString> folder = ExportFileWriter::downloadsFolder();
    if (!folder) {
      outcome = okAlert(kExportFailed, QStringLiteral("Could not locate the Downloads folder on this device. Please "
                                                      "check your storage settings and try again."));
    } else {
      // Any exception thrown while fetching or writing lands in the catch below and becomes the
      // alert text.
      const QString path = ExportFileWriter::write(data, *folder, now);
      outcome = okAlert(QStringLiteral("Data Saved"), QStringLiteral("Your data has been saved to:\n\n") + path);
    }
  } catch (...) {
    const QString text = userText(std::current_exception());
    qCWarning(lcViews).noquote() << "the data export failed:" << text;
    outcome = okAlert(kExportFailed, text);
  }
  // The file is written even after the model is gone; only the alert and the flag reset are
  // skipped.
  if (self && outcome) co_await _dialogs.show(*outcome);
  if (self) {
    _exporting = false;
    emit changed();
  }
}

void AccountActionsModel::deleteAccount() {
  if (_deleting) return;
  QCoro::connect(_deleteAccount(), this, [] {});
}

QCoro::Task<void> AccountActionsModel::_deleteAccount() {
  QPointer<AccountActionsModel> self(this);
  // Held here: the steps after the point of no return run on without the page.
  const Dependencies deps = _deps;
  // _deleting is not a property, so changing it needs no changed signal.
  _deleting = true;
  Alert ask;
  ask.title = QStringLiteral("Delete Account");
  ask.text = QStringLiteral("Your account, your data on our servers and your conversation history on this device "
                            "will be deleted permanently. This cannot be undone.");
  ask.acceptText = QStringLiteral("Delete Everything");
  ask.cancelText = QStringLiteral("Cancel");
  ask.destructive = true;
  ask.cancelIsDefault = true;
  // A model that vanished while asking means nothing is deleted.
  const bool confirmed = co_await _dialogs.show(ask);
  if (!self) co_return;
  if (!confirmed) {
    _deleting = false;
    co_return;
  }
  _setBusy(true);

  std::optional<QString> serverFailure;
  try {
    // Server data goes first; a failure there stops everything unless the user picks "Clear Local
    // Only".
    co_await deps.account->deleteServerData();
  } catch (...) {
    serverFailure = userText(std::current_exception());
  }
  // Later decides whether a "user-not-found" failure from deleteAccount still counts as the
  // account being gone.
  const bool serverDeleted = !serverFailure;
  if (serverFailure) {
    // Before the user's choice the flow may still stop with the model, since nothing irreversible
    // has run yet.
    if (!self) co_return;
    _setBusy(false);
    Alert failed;
    failed.title = QStringLiteral("Server Deletion Failed");
    failed.text = QStringLiteral("Could not delete your data from our servers: ") + *serverFailure +
                  QStringLiteral("\n\nYou can clear your local data now and contact support to complete server-side "
                                 "deletion, or abort and try again later.");
    failed.acceptText = QStringLiteral("Clear Local Only");
    failed.cancelText = QStringLiteral("Abort");
    failed.destructive = true;
    failed.cancelIsDefault = true;
    const bool clearLocal = co_await _dialogs.show(failed);
    // Past this check the deletion runs to its end whether or not the model survives.
    if (!self) co_return;
    if (!clearLocal) {
      _deleting = false;
      co_return;
    }
    _setBusy(true);
  }

  // What the application holds in memory goes first: a save or a send that
  // ends after the clearing would write the user's data back.
  try {
    if (deps.dataOwner) co_await deps.dataOwner->resetForAccountDeletion();
  } catch (...) {
    // Failures past the point of no return are only logged; the remaining steps still run.
    qCWarning(lcViews).noquote() << "resetting the application state failed:" << errorText(std::current_exception());
  }
  bool localCleared = false;
  try {
    // Stays false both when clearAll reports false and when it throws, and either case leads to
    // the partial-deletion alert.
    localCleared = co_await deps.store->clearAll();
  } catch (...) {
    qCWarning(lcViews).noquote() << "clearing the store failed:" << errorText(std::current_exception());
  }
  // Only a throwing deleteAccount can make this false.
  bool accountGone = true;
  try {
    co_await deps.account->deleteAccount();
  } catch (...) {
    const QString text = errorText(std::current_exception());
    // The server's deletion may already have removed the sign-in account.
    accountGone = serverDeleted && text.contains(QLatin1String("user-not-found"));
    qCWarning(lcViews).noquote() << "deleting the account failed:" << text;
  }
  // A fresh anonymous session starts only once the old account is gone; its failure is logged and
  // changes no outcome.
  if (accountGone) {
    try {
      co_await deps.account->signInAnonymously();
    } catch (...) {
      qCWarning(lcViews).noquote() << "signing in again after the deletion failed:" << errorText(std::current_exception());
    }
  }

  if (!self) co_return;
  _setBusy(false);
  if (!accountGone || !localCleared) {
    // When both the account and the local clearing failed, the account message is the one shown.
    const QString text = !accountGone
                             ? QStringLiteral("Your local data was cleared, but we could not delete your account from our "
                                              "servers. Please contact support to complete the deletion.")
                             : QStringLiteral("Your account was deleted from our servers, but some local data may remain. "
                                              "Reinstalling the app will clear it.");
    co_await _dialogs.show(okAlert(QStringLiteral("Partial Deletion"), text));
    if (!self) co_return;
  }
  _deleting = false;
  // Emitted whenever the flow reaches here, including after a partial deletion.
  emit accountDeleted();
}

} // namespace orvel
