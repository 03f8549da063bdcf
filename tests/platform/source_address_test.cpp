/*
 * Checks SourceOf on a table: an IPv4 address stands for itself, also when mapped into IPv6, while
 * an IPv6 address is reduced to its /64 network, so ::1 becomes ::/64.
 */
#include "platform/source_address.hpp"

#include <gtest/gtest.h>

namespace talvero {
namespace {

TEST(SourceOf, AnIpv4AddressIsItsOwnSourceAndAnIpv6NetworkIsOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"127.0.0.2", "127.0.0.2"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // an IPv4 peer on an IPv6 socket
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto& [address, source] : cases) {
    EXPECT_EQ(SourceOf(boost::asio::ip::make_address(address)), source) << address;
  }
}

}  // namespace
}  // namespace talvero
