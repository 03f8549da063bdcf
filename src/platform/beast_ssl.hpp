#pragma once

// Beast's TLS stream (OpenSSL), through the one way into Beast. Only the web
// UI's two session files include it.
#include "platform/beast.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
