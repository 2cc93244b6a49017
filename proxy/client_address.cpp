/*
 * Derives the per-client key from the peer, or from X-Forwarded-For. The header lines are joined
 * into one comma list, split and trimmed, and the entry hops places from the end is parsed. The
 * address is then keyed as IPv4 text or as an IPv6 /64 prefix.
 */
#include "client_address.h"

#include <vector>

namespace orvel::proxy {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string keyOf(const net::ip::address &address) {
  if (address.is_v6()) {
    auto v6 = address.to_v6();
    if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
    // For example, 2001:db8:1:2:3:4:5:6 keeps its first 8 bytes and becomes "2001:db8:1:2::/64";
    // an IPv4-mapped address becomes its plain IPv4 text.
    auto bytes = v6.to_bytes();
    for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return net::ip::address_v6(bytes).to_string() + "/64";
  }
  return address.to_string();
}

} // namespace

std::string clientAddressKey(const tcp::endpoint &peer, std::string_view forwardedFor, unsigned hops) {
  // A list over 4096 bytes, too few entries or an entry that does not parse all fall back to the
  // peer. With "a, b, c" and hops 2, the key comes from b.
  if (hops > 0 && forwardedFor.size() <= 4096) {
    std::vector<std::string_view> entries;
    while (true) {
      auto comma = forwardedFor.find(',');
      entries.push_back(trim(forwardedFor.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      forwardedFor.remove_prefix(comma + 1);
    }
    // Entries left of the balancers' own are the client's claims.
    if (entries.size() >= hops) {
      beast::error_code ec;
      auto address = net::ip::make_address(std::string(entries[entries.size() - hops]), ec);
      if (!ec) return keyOf(address);
    }
  }
  return keyOf(peer.address());
}

std::string clientAddressKey(const tcp::endpoint &peer, const http::fields &fields, unsigned hops) {
  std::string list;
  auto [from, to] = fields.equal_range("X-Forwarded-For");
  for (auto it = from; it != to && list.size() <= 4096; ++it) {
    if (it != from) list += ',';
    list.append(it->value());
  }
  return clientAddressKey(peer, list, hops);
}

} // namespace orvel::proxy
