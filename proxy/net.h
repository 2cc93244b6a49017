// Short names for the networking libraries used throughout the proxy.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace orvel::proxy {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

template <class T = void> using Task = net::awaitable<T>;

inline constexpr auto use_nothrow = net::as_tuple(net::use_awaitable);

} // namespace orvel::proxy
