#include "platform/http/http_client.h"

#include "platform/http/network_http_client.h"

namespace orvel {

// Each client that create() returns is a NetworkHttpClient built from these options.
std::shared_ptr<HttpClient> HttpClient::create(Options options) { return std::make_shared<NetworkHttpClient>(options); }

} // namespace orvel
