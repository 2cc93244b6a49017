/*
 * A sign-in source whose answers are public fields the test sets. Each token request counts itself
 * and then throws the set error or returns the set token. An ID-token request can be held open
 * with holdIdToken until the test calls release(), which lets a test look at a service while it
 * waits for sign-in.
 */
#pragma once
// A sign-in backend for tests: answers come from the test, one at a time.
#include "services/api/proxy_credential_source.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <exception>
#include <optional>

namespace orvel::test {

class ScriptedCredentials : public ProxyCredentialSource {
public:
  bool signedIn = true;
  std::optional<QString> idToken = QStringLiteral("id-token-1");
  std::optional<QString> appCheck = QStringLiteral("app-check-1");
  std::exception_ptr idTokenError;
  std::exception_ptr appCheckError;
  // When set, ID-token requests wait until release() is called.
  bool holdIdToken = false;

  int idTokenRequests = 0;
  int appCheckRequests = 0;
  bool lastForceRefresh = false;

  bool hasCurrentUser() const override { return signedIn; }

  // The count and forceRefresh are recorded before the hold, so a test sees a waiting request. The
  // error is checked after the hold, so a test can set it while the request waits.
  QCoro::Task<std::optional<QString>> getIdToken(bool forceRefresh) override {
    ++idTokenRequests;
    lastForceRefresh = forceRefresh;
    if (holdIdToken) {
      Hold hold(this);
      co_await hold;
    }
    if (idTokenError) std::rethrow_exception(idTokenError);
    co_return std::optional<QString>(idToken); // QCoro moves from lvalues
  }

  QCoro::Task<std::optional<QString>> getAppCheckToken(bool) override {
    ++appCheckRequests;
    if (appCheckError) std::rethrow_exception(appCheckError);
    co_return std::optional<QString>(appCheck);
  }

  // holdIdToken is cleared first, so a resumed caller that asks again is not held. The list is
  // moved out before any handle is resumed, so handles added during a resume are not in the list
  // being walked.
  void release() {
    holdIdToken = false;
    auto waiting = std::move(_waiting);
    _waiting.clear();
    for (auto h : waiting) h.resume();
  }

private:
  // Always suspends and puts the coroutine's handle in the owner's queue. Only release() resumes
  // it.
  class Hold {
  public:
    explicit Hold(ScriptedCredentials *owner) : _owner(owner) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { _owner->_waiting.push_back(h); }
    void await_resume() const noexcept {}

  private:
    ScriptedCredentials *_owner;
  };
  std::deque<std::coroutine_handle<>> _waiting;
};

} // namespace orvel::test
