// The few places for connections from an address past its connection share:
// a balancer's health probe comes from the same address as the traffic it
// balances, and must still be answered. A place is held until the probe's
// connection ends, on whichever thread that is, even after the allowance
// itself is gone.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace orvel::proxy {

class ProbeAllowance {
public:
  // 0 places: no probe past the share is admitted.
  explicit ProbeAllowance(unsigned places);

  class Place {
  public:
    explicit Place(std::shared_ptr<std::atomic<unsigned>> held) : _held(std::move(held)) {}
    Place(Place &&) noexcept = default;
    Place &operator=(Place &&) noexcept = default;
    ~Place();

  private:
    std::shared_ptr<std::atomic<unsigned>> _held;
  };

  // A place, or nothing when all are taken.
  std::optional<Place> take();

private:
  const unsigned _places;
  std::shared_ptr<std::atomic<unsigned>> _held;
};

} // namespace orvel::proxy
