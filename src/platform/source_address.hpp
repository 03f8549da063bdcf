#pragma once

#include <string>

#include "platform/asio.hpp"

namespace talvero {

// The source a connection is counted against when places and paces are shared
// out per source: an IPv4 address (also when it comes mapped into IPv6) as it
// is, an IPv6 address by its /64 network, which one machine holds whole.
std::string SourceOf(const boost::asio::ip::address& address);

// The source of a connected socket's peer; "" when it has already gone.
std::string SourceOf(const boost::asio::ip::tcp::socket& socket);

}  // namespace talvero
