#pragma once
// What the crash-report client asks at every call: whether reporting is
// possible at all (a usable address is configured) and whether a record may
// leave now (that, and the user's consent). The application's crash-report
// configuration answers; the client holds it from construction on.
namespace orvel {

class CrashReportPolicy {
public:
  virtual ~CrashReportPolicy() = default;

  virtual bool isEnabled() const = 0;
  virtual bool shouldSendEvent() const = 0;
};

} // namespace orvel
