/*
 * Opens a plain or TLS connection for UpstreamStream and lets abort() end it from outside. open()
 * checks the aborted flag after each wait, because closing the socket does not stop a resolve
 * already in progress.
 */
#include "upstream_stream.h"

#include <openssl/ssl.h>

#include "proxy_error.h"

namespace orvel::proxy {

std::unique_ptr<ssl::context> makeUpstreamTlsContext() {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  ctx->set_default_verify_paths();
  ctx->set_verify_mode(ssl::verify_peer);
  // With SSLv2, SSLv3, TLS 1.0 and TLS 1.1 switched off, TLS 1.2 is the oldest version left.
  ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                   ssl::context::no_tlsv1_1);
  return ctx;
}

Task<void> UpstreamStream::open(const Url &url, ssl::context &tls) {
  const std::string where = url.hostHeader();

  tcp::resolver resolver(_tcp.get_executor());
  auto [rerr, endpoints] = co_await resolver.async_resolve(url.host, url.port, use_nothrow);
  if (rerr || _aborted) throw ProxyError::upstreamUnavailable(502, "cannot resolve " + where);

  auto [cerr, ep] = co_await net::async_connect(_tcp, endpoints, use_nothrow);
  (void)ep;
  if (cerr || _aborted) throw ProxyError::upstreamUnavailable(502, "cannot connect to " + where);
  beast::error_code ignored;
  _tcp.set_option(tcp::no_delay(true), ignored);

  if (url.tls()) {
    // The TLS stream wraps _tcp by reference, so closing _tcp in abort() also ends a pending
    // handshake, read or write.
    _tls = std::make_unique<ssl::stream<tcp::socket &>>(_tcp, tls);
    // Sends the host name (SNI), which a server hosting several names needs in order to pick its
    // certificate.
    if (!SSL_set_tlsext_host_name(_tls->native_handle(), url.host.c_str()))
      throw ProxyError::upstreamUnavailable(502, "TLS set-up failed for " + where);
    // The handshake then fails unless the peer's certificate names url.host.
    _tls->set_verify_callback(ssl::host_name_verification(url.host));
    auto [herr] = co_await _tls->async_handshake(ssl::stream_base::client, use_nothrow);
    if (herr || _aborted) throw ProxyError::upstreamUnavailable(502, "TLS handshake with " + where + " failed");
  }
}

void UpstreamStream::abort() {
  _aborted = true;
  beast::error_code ec;
  _tcp.shutdown(tcp::socket::shutdown_both, ec);
  _tcp.close(ec);
}

} // namespace orvel::proxy
