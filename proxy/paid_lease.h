// One paid call in progress: its place is given back when the lease ends
// (or is released), once, whoever holds the state behind it.
#pragma once

#include <functional>
#include <utility>

namespace orvel::proxy {

class PaidLease {
public:
  using Release = std::function<void()>;
  PaidLease() = default;
  explicit PaidLease(Release release) : _release(std::move(release)) {}
  PaidLease(PaidLease &&other) noexcept { *this = std::move(other); }
  PaidLease &operator=(PaidLease &&other) noexcept {
    if (this != &other) {
      release();
      // The moved-from lease must not give the place back a second time.
      _release = std::exchange(other._release, {});
    }
    return *this;
  }
  PaidLease(const PaidLease &) = delete;
  PaidLease &operator=(const PaidLease &) = delete;
  ~PaidLease() { release(); }

  void release() {
    if (auto r = std::exchange(_release, {})) r();
  }
  bool held() const { return static_cast<bool>(_release); }

private:
  Release _release;
};

} // namespace orvel::proxy
