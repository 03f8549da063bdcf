/*
 * Turns a peer address into the key its connection is counted against: IPv4 and IPv4-mapped
 * addresses as dotted text, other IPv6 addresses by their first 64 bits.
 */
#include "platform/source_address.hpp"

namespace talvero {

std::string SourceOf(const boost::asio::ip::address& address) {
  if (address.is_v4()) {
    return address.to_string();
  }
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  }
  boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  // Bytes 8 to 15 are the interface part, so every address of one /64 gives the same text.
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string SourceOf(const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  return ec ? std::string() : SourceOf(peer.address());
}

}  // namespace talvero
