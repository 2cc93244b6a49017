/*
 * Builds a SettingsScreenModel over in-memory fakes, so QML tests and screenshots can drive the
 * settings page with no account server, store or host. Account stands in for the account
 * operations and Fakes for the other interfaces; calls they make are appended to calls through
 * _record. The knobs linked, serverDeleteFails and launchSetFails steer their answers, while
 * settings changes are only counted in handedBack and accountDeleted signals in deletedCount.
 */
#include "views/settings/settings_preview.h"

#include "core/errors.h"

namespace orvel {

class SettingsPreview::Account : public AccountOperations {
public:
  explicit Account(std::function<void(const QString &)> record) : _record(std::move(record)) {}
  // email and verified are public so setLinked and the calls below can set them directly.
  std::optional<QString> linkedEmail() const override { return email; }
  bool isEmailVerified() const override { return verified; }
  QCoro::Task<void> sendVerificationCode(QString address) override {
    _record(QStringLiteral("sendVerificationCode ") + address);
    co_return;
  }
  QCoro::Task<void> verifyAndLinkEmail(QString address, QString code) override {
    _record(QStringLiteral("verifyAndLinkEmail %1 %2").arg(address, code));
    email = address;
    verified = true;
    emit changed();
    co_return;
  }
  QCoro::Task<Json> exportUserData() override {
    _record(QStringLiteral("exportUserData"));
    // Always throws, so the page's export shows its failure path; the co_return makes the function
    // a coroutine, so the exception lands in the task.
    throw Exception(QStringLiteral("Export is not available in the preview"));
    co_return Json::object();
  }
  QCoro::Task<void> deleteServerData() override {
    _record(QStringLiteral("deleteServerData"));
    // serverFails points at the owner's knob and is read on each call, so QML can flip it between
    // attempts.
    if (serverFails && *serverFails) throw Exception(QStringLiteral("Failed to delete server data"));
    co_return;
  }
  QCoro::Task<void> deleteAccount() override {
    _record(QStringLiteral("deleteAccount"));
    // Deletion clears the link and tells the account model through changed.
    email.reset();
    verified = false;
    emit changed();
    co_return;
  }
  QCoro::Task<void> signInAnonymously() override {
    _record(QStringLiteral("signInAnonymously"));
    co_return;
  }
  std::optional<QString> email;
  bool verified = false;
  // Non-owning; the constructor points it at the owner's _serverDeleteFails.
  const bool *serverFails = nullptr;

private:
  std::function<void(const QString &)> _record;
};

class SettingsPreview::Fakes : public SettingsSource,
                               public LaunchAtLoginControl,
                               public CrashReportConsent,
                               public LocalDataStore,
                               public AccountDataOwner {
public:
  explicit Fakes(SettingsPreview &owner) : _owner(owner) {}

  // Always default settings, and onChanged never calls back, so the page only shows what it put
  // over them itself.
  UserSettings settings() const override { return UserSettings(); }
  QMetaObject::Connection onChanged(QObject *, std::function<void()>) override { return {}; }
  QCoro::Task<void> updateSettings(UserSettings::Changes) override {
    // Counts each change handed back without applying it.
    ++_owner._handedBack;
    emit _owner.recordsChanged();
    co_return;
  }
  QCoro::Task<bool> isEnabled() override { co_return launch; }
  QCoro::Task<void> enable() override { co_await _setLaunch(true); }
  QCoro::Task<void> disable() override { co_await _setLaunch(false); }
  bool userConsent() const override { return consent; }
  QCoro::Task<void> setUserConsent(bool value) override {
    consent = value;
    co_return;
  }
  QCoro::Task<bool> clearAll() override {
    _owner._record(QStringLiteral("clearAll"));
    co_return true;
  }
  QCoro::Task<void> resetForAccountDeletion() override {
    _owner._record(QStringLiteral("resetForAccountDeletion"));
    co_return;
  }

  bool launch = false;
  bool consent = false;

private:
  QCoro::Task<void> _setLaunch(bool on) {
    // The knob is read on each call; a throw leaves launch as it was, and the model then turns its
    // switch back.
    if (_owner._launchSetFails) throw Exception(QStringLiteral("launch_at_startup_failed"));
    launch = on;
    co_return;
  }
  SettingsPreview &_owner;
};

// Aliasing shared_ptrs share the control block of _fakes, so the five interface pointers handed to
// the model all keep the one Fakes object alive.
SettingsPreview::SettingsPreview(QObject *parent) : QObject(parent), _fakes(std::make_shared<Fakes>(*this)) {
  // Account records through this object, so its calls show in calls with the others.
  _account = std::make_shared<Account>([this](const QString &call) { _record(call); });
  _account->serverFails = &_serverDeleteFails;
  SettingsScreenModel::Dependencies deps{
      std::shared_ptr<SettingsSource>(_fakes, _fakes.get()),
      std::shared_ptr<LaunchAtLoginControl>(_fakes, _fakes.get()),
      std::shared_ptr<CrashReportConsent>(_fakes, _fakes.get()),
      {_account, std::shared_ptr<LocalDataStore>(_fakes, _fakes.get()), std::shared_ptr<AccountDataOwner>(_fakes, _fakes.get())},
      QStringLiteral("https://orvel.example/privacy"),
      // Plain http, so the page's refusal can be seen.
      QStringLiteral("http://orvel.example/terms"),
      [this](const QUrl &url) {
        // Records the address instead of opening it and reports success.
        _record(QStringLiteral("open ") + url.toString());
        return true;
      }};
  _model = std::make_unique<SettingsScreenModel>(std::move(deps), Timers::current());
  // Counts deletions so QML can check the page signalled one.
  connect(_model.get(), &SettingsScreenModel::accountDeleted, this, [this] {
    ++_deleted;
    emit recordsChanged();
  });
}

SettingsPreview::~SettingsPreview() = default;

void SettingsPreview::_record(const QString &call) {
  _calls << call;
  emit recordsChanged();
}

// linked follows verified, so verifyAndLinkEmail turns it true and deleteAccount false.
bool SettingsPreview::linked() const { return _account->verified; }

void SettingsPreview::setLinked(bool linked) {
  // Linking gives a fixed, verified address; unlinking clears both. changed reaches the account
  // model, knobsChanged reaches QML.
  _account->email = linked ? std::optional<QString>(QStringLiteral("me@example.com")) : std::nullopt;
  _account->verified = linked;
  emit _account->changed();
  emit knobsChanged();
}

} // namespace orvel
