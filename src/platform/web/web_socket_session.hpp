#pragma once

#include <memory>

#include "platform/beast_ssl.hpp"
#include "platform/web/web_core.hpp"

namespace talvero {

using WebPlainStream = boost::beast::tcp_stream;
using WebTlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using WebUpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Takes over a connection whose upgrade request passed the checks: completes
// the WebSocket handshake and becomes the page's session, which must sign in
// with its first message.
void StartWebSocketSession(WebPlainStream stream, WebUpgradeRequest request,
                           const std::shared_ptr<WebCore>& core, const std::string& source);
void StartWebSocketSession(WebTlsStream stream, WebUpgradeRequest request,
                           const std::shared_ptr<WebCore>& core, const std::string& source);

}  // namespace talvero
