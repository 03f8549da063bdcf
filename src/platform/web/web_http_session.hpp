#pragma once

#include <memory>
#include <string>

#include "platform/asio.hpp"
#include "platform/web/web_core.hpp"

namespace talvero {

// The server's TLS settings: its certificate and private key, read once.
class WebTls;

// Reads the PEM files of the certificate (with its chain) and of its key;
// throws std::runtime_error naming the file that cannot be used.
std::shared_ptr<WebTls> MakeWebTls(const std::string& certificateFile,
                                   const std::string& privateKeyFile);

// Serves HTTP (HTTPS when tls is given) on an accepted socket until the peer
// is done, fails, idles too long, is pushed out of its place by a newcomer or
// upgrades to the WebSocket.
void StartHttpSession(boost::asio::ip::tcp::socket socket, const std::shared_ptr<WebCore>& core,
                      const std::shared_ptr<WebTls>& tls);

}  // namespace talvero
