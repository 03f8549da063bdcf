#include "platform/net/udp_server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/asio.hpp"
#include "platform/run_until.hpp"
#include "support/recording_logger.hpp"

namespace talvero {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::udp;

// Datagrams are taken from the kernel many at a time; a burst of several
// takes must still reach the handler whole, in order, each with its sender.
TEST(UdpServer, BurstBeyondOneTakeIsHandedOnInOrderWithEachSender) {
  boost::asio::io_context io;
  testing::RecordingLogger log;
  std::mutex engineLock;
  FrameDelivery delivery(log, engineLock);
  struct Seen {
    std::string frame;
    uint16_t peerPort;
  };
  std::vector<Seen> seen;
  delivery.SetHandler([&](const Route& route, std::string_view frame) {
    seen.push_back({std::string(frame), route->PeerPort()});
  });
  auto server = std::make_shared<UdpServer>(io, 0, delivery);
  server->Start();

  udp::socket even(io, udp::endpoint(address_v4::loopback(), 0));
  udp::socket odd(io, udp::endpoint(address_v4::loopback(), 0));
  const udp::endpoint to(address_v4::loopback(), server->LocalPort());
  constexpr int kDatagrams = 200;
  for (int i = 0; i < kDatagrams; ++i) {
    const std::string frame = "frame " + std::to_string(i);
    (i % 2 == 0 ? even : odd).send_to(boost::asio::buffer(frame), to);
  }
  ASSERT_TRUE(testing::RunUntil(io, [&] { return seen.size() == kDatagrams; }));
  for (int i = 0; i < kDatagrams; ++i) {
    EXPECT_EQ(seen[i].frame, "frame " + std::to_string(i));
    EXPECT_EQ(seen[i].peerPort, (i % 2 == 0 ? even : odd).local_endpoint().port()) << i;
  }
  EXPECT_TRUE(log.entries.empty());
  server->Close();
}

// A durable answer whose refusal is empty (a protocol that answers a line it
// could not keep with silence) sends no datagram at all, while the ACK of one
// whose sync succeeded still leaves.
TEST(UdpServer, AnEmptyAnswerSendsNoDatagram) {
  boost::asio::io_context io;
  testing::RecordingLogger log;
  std::mutex engineLock;
  FrameDelivery delivery(log, engineLock);
  delivery.SetHandler([&](const Route& route, std::string_view frame) {
    auto sync = std::make_shared<SyncBatch>();
    sync->Settle(frame == "keep");
    route->SendDurable(DurableAnswer{"ack:" + std::string(frame), "", sync});
  });
  auto server = std::make_shared<UdpServer>(io, 0, delivery);
  server->Start();
  udp::socket panel(io, udp::endpoint(address_v4::loopback(), 0));
  panel.non_blocking(true);
  const udp::endpoint to(address_v4::loopback(), server->LocalPort());
  panel.send_to(boost::asio::buffer(std::string("lose")), to);
  panel.send_to(boost::asio::buffer(std::string("keep")), to);
  std::vector<std::string> got;
  const auto take = [&] {
    std::array<char, 64> buffer{};
    udp::endpoint from;
    boost::system::error_code ec;
    const size_t n = panel.receive_from(boost::asio::buffer(buffer), from, 0, ec);
    if (!ec) {
      got.emplace_back(buffer.data(), n);
    }
    return !got.empty();
  };
  ASSERT_TRUE(testing::RunUntil(io, take));
  testing::RunFor(io, std::chrono::milliseconds(100));
  take();
  EXPECT_EQ(got, std::vector<std::string>{"ack:keep"});
  server->Close();
}

}  // namespace
}  // namespace talvero
