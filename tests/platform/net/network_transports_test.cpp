/*
 * Tests NetworkTransports over real loopback sockets on one io_context, which the test drives
 * itself through RunUntil and RunFor; nothing moves unless the loop runs. The fixture's frame
 * handler records every frame it receives, including its Route, peer and whether engineLock was
 * held, into frames. Only after that does it call react, which tests set to send answers, to
 * throw, or to settle durable answers. The tests cover listening on settings.TcpUdpSrvPort,
 * routing answers back, batching answers behind the before-answers hook, port changes, busy ports,
 * handler failures, Stop and Release.
 */
#include "platform/net/network_transports.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "log/separated.hpp"
#include "platform/asio.hpp"
#include "platform/net/answer_batch.hpp"
#include "platform/net/tcp_connection.hpp"
#include "platform/run_until.hpp"
#include "support/recording_logger.hpp"

namespace talvero {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::tcp;
using boost::asio::ip::udp;
using testing::RecordingLogger;
using testing::RunFor;
using testing::RunUntil;
using Kind = RecordingLogger::Kind;

// A stale route must have expired, or refuse to send.
bool RouteRefuses(const StoredRoute& stored) {
  // An expired weak route already counts as refusing, because nothing can send through it any
  // more.
  const Route route = stored.lock();
  if (!route) {
    return true;
  }
  try {
    // Only a std::runtime_error counts as a refusal. A send that returns normally makes the route
    // live, and any other exception propagates out of the helper.
    route->Send("stale");
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

// A port free for TCP and for UDP on all addresses at this moment.
uint16_t FreePort(boost::asio::io_context& io) {
  // The OS picks a free TCP port, and the same number is then tried for UDP. If UDP is taken, both
  // probes close at the end of the iteration and another port is drawn. On return both probes are
  // closed too, so the port is free only at this moment, not reserved.
  for (;;) {
    tcp::acceptor probe(io, tcp::endpoint(address_v4::any(), 0));
    const uint16_t port = probe.local_endpoint().port();
    udp::socket udpProbe(io, udp::v4());
    boost::system::error_code ec;
    udpProbe.bind(udp::endpoint(address_v4::any(), port), ec);
    if (!ec) {
      return port;
    }
  }
}

// What the frame handler saw for one frame. The route is kept weakly, the way
// a unit record keeps it.
struct Received {
  // The route is held weakly so the test record never keeps a connection alive; several tests rely
  // on it expiring.
  StoredRoute route;
  TransportKind kind;
  std::string peerAddress;
  uint16_t peerPort;
  std::string frame;
  // Filled by LockHeldElsewhere while the handler runs, which shows whether the transports hold
  // engineLock around each frame.
  bool lockHeld;
};

class NetworkTransportsTest : public ::testing::Test {
 protected:
  NetworkTransportsTest() {
    settings.TcpUdpSrvPort = FreePort(io);
    // The frame is recorded before react runs, so a frame whose react throws still appears in
    // frames.
    transports.SetFrameHandler([this](const Route& route, std::string_view frame) {
      frames.push_back({route, route->Kind(), route->PeerAddress(), route->PeerPort(),
                        std::string(frame), LockHeldElsewhere()});
      if (react) {
        react(route, frame);
      }
    });
  }

  // Asks from another thread, since a thread may not probe a mutex it holds.
  bool LockHeldElsewhere() {
    // The check runs on a fresh thread because calling try_lock on a std::mutex the calling thread
    // already owns is undefined. A failed try_lock there means someone holds the lock; the lambda
    // then returns false, and negating it yields true.
    return !std::async(std::launch::async, [this] {
              if (!engineLock.try_lock()) {
                return false;
              }
              engineLock.unlock();
              return true;
            }).get();
  }

  tcp::socket Connect(uint16_t port) {
    tcp::socket client(io);
    client.connect(tcp::endpoint(address_v4::loopback(), port));
    return client;
  }
  tcp::socket Connect() { return Connect(settings.TcpUdpSrvPort); }

  // Connects and waits until the transports announced the connection.
  tcp::socket ConnectAndWait() {
    auto client = Connect();
    // The client's own local port is the peer port the server sees, so this is the exact Separated
    // log line the transports write for this connection.
    const std::string announced =
        Separated(fmt::format("Connected from 127.0.0.1:{}", client.local_endpoint().port()));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a socket; on a timeout the test carries on and fails later.
    EXPECT_TRUE(RunUntil(io, [&] { return Logged(Kind::All, announced); }));
    return client;
  }

  udp::socket UdpClient() {
    udp::socket client(io, udp::endpoint(address_v4::loopback(), 0));
    // Non-blocking, so receive_from inside RunUntil returns would_block instead of stalling the
    // loop that must deliver the answer.
    client.non_blocking(true);
    return client;
  }
  void SendDatagram(udp::socket& client, std::string_view data) {
    client.send_to(boost::asio::buffer(data.data(), data.size()),
                   udp::endpoint(address_v4::loopback(), settings.TcpUdpSrvPort));
  }

  // Runs the loop until the client holds n bytes (or the limit passes).
  std::string ReadTcp(tcp::socket& client, size_t n) {
    std::string got;
    // Each non-blocking read that finds nothing returns length 0 and adds nothing. If RunUntil
    // gives up, the shorter string comes back and the comparison shows what did arrive.
    client.non_blocking(true);
    RunUntil(io, [&] {
      std::array<char, 65536> buffer;
      boost::system::error_code ec;
      const size_t length = client.read_some(boost::asio::buffer(buffer), ec);
      got.append(buffer.data(), length);
      return got.size() >= n;
    });
    return got;
  }
  std::string ReadUdp(udp::socket& client) {
    std::string got;
    RunUntil(io, [&] {
      std::array<char, 65536> buffer;
      udp::endpoint from;
      boost::system::error_code ec;
      const size_t length = client.receive_from(boost::asio::buffer(buffer), from, 0, ec);
      // assign, not append: each call returns the first whole datagram that arrives, so
      // consecutive calls read successive datagrams in order.
      got.assign(buffer.data(), length);
      return !ec;
    });
    return got;
  }
  // What the client has received by now, after the loop had a short while.
  std::string Pending(tcp::socket& client) {
    // Twenty milliseconds of loop lets anything already queued go out; a single non-blocking read
    // then takes it, and an empty string means nothing was sent.
    RunFor(io, std::chrono::milliseconds(20));
    client.non_blocking(true);
    std::array<char, 65536> buffer;
    boost::system::error_code ec;
    const size_t length = client.read_some(boost::asio::buffer(buffer), ec);
    return std::string(buffer.data(), length);
  }

  bool Logged(Kind kind, const std::string& text) const {
    // An entry matches only when both its kind and its full text are equal.
    return std::find(log.entries.begin(), log.entries.end(), RecordingLogger::Entry{kind, text}) !=
           log.entries.end();
  }
  bool WaitFrames(size_t n) {
    return RunUntil(io, [&] { return frames.size() >= n; });
  }
  void AnswerEveryFrame() {
    react = [](const Route& route, std::string_view frame) {
      // With this reply, "from A" comes back as "re:from A", nine bytes, which is the count the
      // reads below wait for.
      route->Send("re:" + std::string(frame));
    };
  }

  boost::asio::io_context io;
  RecordingLogger log;
  std::mutex engineLock;
  Settings settings;
  std::vector<Received> frames;
  std::function<void(const Route&, std::string_view)> react;
  // Declared last, so it is built after the io, log, lock and settings it takes, and destroyed
  // before them.
  NetworkTransports transports{io, log, engineLock, settings};
};

TEST_F(NetworkTransportsTest, ActivationLogsBothListenLinesForTheSettingPort) {
  // A forced activation listens at once and logs the TCP line before the UDP line, both with the
  // setting's port.
  transports.ActivateSrvPort(true);
  const uint16_t port = settings.TcpUdpSrvPort;
  EXPECT_EQ(log.entries, (std::vector<RecordingLogger::Entry>{
                             {Kind::All, fmt::format("Server Listen TCP Port {}", port)},
                             {Kind::All, fmt::format("Server Listen UDP Port {}", port)},
                         }));
}

TEST_F(NetworkTransportsTest, UnforcedActivationWaitsForTheEndOfStartUp) {
  // Before SetStarted, an unforced activation does nothing at all: nothing is logged and the port
  // refuses connections.
  transports.ActivateSrvPort(false);
  EXPECT_TRUE(log.entries.empty());
  tcp::socket client(io);
  boost::system::error_code ec;
  client.connect(tcp::endpoint(address_v4::loopback(), settings.TcpUdpSrvPort), ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);

  transports.SetStarted(true);
  // The same unforced call listens once the program counts as started.
  transports.ActivateSrvPort(false);
  EXPECT_TRUE(Logged(Kind::All, fmt::format("Server Listen TCP Port {}", settings.TcpUdpSrvPort)));
}

TEST_F(NetworkTransportsTest, TcpFrameCarriesItsConnectionAndTheAnswerReturnsOnIt) {
  AnswerEveryFrame();
  transports.ActivateSrvPort(true);
  auto a = ConnectAndWait();
  auto b = ConnectAndWait();

  boost::asio::write(a, boost::asio::buffer(std::string("from A")));
  // Waiting for A's frame before B writes fixes the order: frames[0] is always A and frames[1] is
  // always B.
  ASSERT_TRUE(WaitFrames(1));
  boost::asio::write(b, boost::asio::buffer(std::string("from B")));
  ASSERT_TRUE(WaitFrames(2));

  EXPECT_EQ(ReadTcp(a, 9), "re:from A");
  EXPECT_EQ(ReadTcp(b, 9), "re:from B");
  // Each client received only its own answer, with nothing from the other's frame.
  EXPECT_EQ(Pending(a), "");
  EXPECT_EQ(Pending(b), "");

  const uint16_t ports[] = {a.local_endpoint().port(), b.local_endpoint().port()};
  const char* texts[] = {"from A", "from B"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(frames[i].frame, texts[i]);
    EXPECT_EQ(frames[i].kind, TransportKind::Tcp);
    EXPECT_EQ(frames[i].peerAddress, "127.0.0.1");
    EXPECT_EQ(frames[i].peerPort, ports[i]);
    // Every frame was handled while the transports held engineLock.
    EXPECT_TRUE(frames[i].lockHeld);
  }
  // Two connections give two distinct route objects.
  EXPECT_NE(frames[0].route.lock(), frames[1].route.lock());
  EXPECT_TRUE(log.ErrNames().empty());
}

TEST_F(NetworkTransportsTest, LargeTcpBurstIsOneFrame) {
  transports.ActivateSrvPort(true);
  auto client = ConnectAndWait();
  // The pattern i * 7 taken modulo 256 includes zero bytes, so a frame cut short at a NUL or split
  // into parts would not compare equal.
  std::string burst(20000, '\0');
  for (size_t i = 0; i < burst.size(); ++i) {
    burst[i] = static_cast<char>(i * 7);
  }
  // Everything is in the receive queue before the loop gets to read any of it.
  boost::asio::write(client, boost::asio::buffer(burst));
  ASSERT_TRUE(WaitFrames(1));
  // The extra loop time gives any second frame made from the rest of the burst a chance to show up
  // before the count is checked.
  RunFor(io, std::chrono::milliseconds(20));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame, burst);
}

TEST_F(NetworkTransportsTest, ClosedConnectionsRouteNeverReachesTheNextConnection) {
  Route strongCopy;
  // A strong copy is kept from the first frame, the way a sender still in the middle of an answer
  // would hold it.
  react = [&](const Route& route, std::string_view) {
    if (!strongCopy) {
      strongCopy = route;
    }
  };
  transports.ActivateSrvPort(true);
  auto first = ConnectAndWait();
  const uint16_t firstPort = first.local_endpoint().port();
  boost::asio::write(first, boost::asio::buffer(std::string("one")));
  ASSERT_TRUE(WaitFrames(1));
  const StoredRoute stale = frames[0].route;

  first.close();
  // The disconnect is awaited first, so the next connection is accepted only after the old one has
  // been torn down.
  ASSERT_TRUE(RunUntil(io, [&] {
    return Logged(Kind::All, Separated(fmt::format("Disconnected from 127.0.0.1:{}", firstPort)));
  }));
  auto next = ConnectAndWait();
  boost::asio::write(next, boost::asio::buffer(std::string("two")));
  ASSERT_TRUE(WaitFrames(2));

  // Held by someone mid-send: the closed connection refuses.
  EXPECT_EQ(stale.lock(), strongCopy);
  try {
    strongCopy->Send("answer");
    ADD_FAILURE() << "send on a closed connection succeeded";
  } catch (const std::runtime_error& e) {
    // A send on a closed connection throws runtime_error with exactly this message.
    EXPECT_STREQ(e.what(), "connection closed");
  }
  // Held by nobody: the record's route has expired.
  strongCopy.reset();
  // Once the last strong holder is gone the record expires, so the transports keep no reference of
  // their own.
  EXPECT_TRUE(stale.expired());
  // Nothing sent through the stale route reached the new connection.
  EXPECT_EQ(Pending(next), "");
  // The live connection's own route still works.
  frames[1].route.lock()->Send("two back");
  EXPECT_EQ(ReadTcp(next, 8), "two back");
}

TEST_F(NetworkTransportsTest, ResetConnectionIsASocketErrorAndIsClosed) {
  transports.ActivateSrvPort(true);
  auto client = ConnectAndWait();
  const uint16_t port = client.local_endpoint().port();
  boost::asio::write(client, boost::asio::buffer(std::string("x")));
  ASSERT_TRUE(WaitFrames(1));
  // Linger 0 makes the close a reset.
  client.set_option(boost::asio::socket_base::linger(true, 0));
  client.close();

  // The error line carries ECONNRESET and the client's port, and the test requires the
  // Disconnected line to come directly after it.
  const std::string error =
      Separated(fmt::format("Socket Error {} (127.0.0.1:{})", ECONNRESET, port));
  const std::string disconnect = Separated(fmt::format("Disconnected from 127.0.0.1:{}", port));
  ASSERT_TRUE(RunUntil(io, [&] { return Logged(Kind::All, disconnect); }));
  const auto texts = log.Texts(Kind::All);
  const auto at = std::find(texts.begin(), texts.end(), error);
  ASSERT_NE(at, texts.end());
  EXPECT_EQ(*std::next(at), disconnect);
  // After the reset the connection's route has expired, which also shows the transports dropped
  // their own reference.
  EXPECT_TRUE(frames[0].route.expired());
  EXPECT_TRUE(log.ErrNames().empty());
}

TEST_F(NetworkTransportsTest, UdpAnswersGoToTheSenderBeingHandled) {
  AnswerEveryFrame();
  transports.ActivateSrvPort(true);
  auto first = UdpClient();
  auto second = UdpClient();
  // Both wait in the socket before either is handled.
  SendDatagram(first, "one");
  SendDatagram(second, "two");
  ASSERT_TRUE(WaitFrames(2));

  EXPECT_EQ(ReadUdp(first), "re:one");
  EXPECT_EQ(ReadUdp(second), "re:two");
  EXPECT_EQ(frames[0].peerPort, first.local_endpoint().port());
  EXPECT_EQ(frames[1].peerPort, second.local_endpoint().port());
  for (const auto& received : frames) {
    EXPECT_EQ(received.kind, TransportKind::Udp);
    EXPECT_EQ(received.peerAddress, "127.0.0.1");
    EXPECT_TRUE(received.lockHeld);
  }
  // One binding, which now addresses the sender heard last.
  const Route binding = frames[0].route.lock();
  EXPECT_EQ(binding, frames[1].route.lock());
  binding->Send("later");
  EXPECT_EQ(ReadUdp(second), "later");
}

// The answers of one loop turn wait for the hook that runs once the turn's
// frames are all handled (where the station journal is made durable).
TEST_F(NetworkTransportsTest, AnswersOfATurnLeaveAfterTheHookThatFollowsTheirFrames) {
  std::vector<std::string> events;
  react = [&](const Route& route, std::string_view frame) {
    route->Send("re:" + std::string(frame));
    events.push_back("frame");
  };
  transports.SetBeforeAnswers([&] { events.push_back("before"); });
  transports.ActivateSrvPort(true);

  auto a = ConnectAndWait();
  auto b = ConnectAndWait();
  boost::asio::write(a, boost::asio::buffer(std::string("A")));
  boost::asio::write(b, boost::asio::buffer(std::string("B")));
  EXPECT_EQ(ReadTcp(a, 4), "re:A");
  EXPECT_EQ(ReadTcp(b, 4), "re:B");
  // ASSERT_GE, because later hooks may run after the first three events; only the first three are
  // fixed.
  ASSERT_GE(events.size(), 3u);
  // Both frames of the turn are handled before the hook runs once, and the answers are read only
  // after it.
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
            (std::vector<std::string>{"frame", "frame", "before"}));

  events.clear();
  auto first = UdpClient();
  auto second = UdpClient();
  SendDatagram(first, "one");
  SendDatagram(second, "two");
  EXPECT_EQ(ReadUdp(first), "re:one");
  EXPECT_EQ(ReadUdp(second), "re:two");
  // Over UDP the whole exchange is exactly two frames and one hook.
  EXPECT_EQ(events, (std::vector<std::string>{"frame", "frame", "before"}));

  // Outside a turn of frames an answer leaves at once, after the hook.
  events.clear();
  // A send outside any frame turn runs the hook once and then leaves at once, as the single
  // "before" shows.
  frames.back().route.lock()->Send("later");
  EXPECT_EQ(events, std::vector<std::string>{"before"});
  EXPECT_EQ(ReadUdp(second), "later");
}

// A turn with answers for more connections than a batch holds sends them in
// batches, each after the hook, instead of holding every answer to its end;
// unless early answers are refused (a journal sync is due), when all wait for
// the one hook at the turn's end.
TEST_F(NetworkTransportsTest, ALongTurnsAnswersLeaveInBatchesEachAfterTheHook) {
  // Both passes reuse the same fixture and activate again, so the handler, hook and early-answer
  // callback are set afresh each time.
  for (const bool early : {true, false}) {
    SCOPED_TRACE(early ? "early answers allowed" : "early answers refused");
    std::vector<std::string> events;
    react = [&](const Route& route, std::string_view frame) {
      events.push_back("frame");
      route->Send("re:" + std::string(frame));
    };
    transports.SetBeforeAnswers([&] { events.push_back("before"); });
    transports.SetEarlyAnswers([early] { return early; });
    transports.ActivateSrvPort(true);
    // kMaxHeld plus six connections, so one turn produces more answers than a single batch holds.
    constexpr size_t kUnits = AnswerBatch::kMaxHeld + 6;
    std::vector<tcp::socket> units;
    for (size_t u = 0; u < kUnits; ++u) {
      units.push_back(ConnectAndWait());
    }
    events.clear();
    for (auto& unit : units) {
      boost::asio::write(unit, boost::asio::buffer(std::string("x")));
    }
    // Every frame waits before the loop runs again, so one turn takes them all.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& unit : units) {
      EXPECT_EQ(ReadTcp(unit, 4), "re:x");
    }
    std::vector<size_t> hooks;
    for (size_t at = 0; at < events.size(); ++at) {
      if (events[at] == "before") {
        hooks.push_back(at);
      }
    }
    // With early answers allowed, kMaxHeld frames come first and the hook follows at index
    // kMaxHeld. The last six frames then take indices up to kMaxHeld + 6, and the final hook lands
    // at kUnits + 1. With early answers refused, all kUnits frames come first and the single hook
    // lands at index kUnits.
    const std::vector<size_t> expected =
        early ? std::vector<size_t>{AnswerBatch::kMaxHeld, kUnits + 1}
              : std::vector<size_t>{kUnits};
    EXPECT_EQ(hooks, expected);
  }
}

// An answer whose choice waits for a sync is chosen as it leaves, after the
// hook that runs the sync: over TCP and UDP, in a turn of frames and outside
// one, and as a connection closes with it still queued.
TEST_F(NetworkTransportsTest, ADurableAnswerIsChosenAfterTheHookThatSettlesItsSync) {
  struct Case {
    const char* name;
    bool settled;  // the hook ran the sync
    bool synced;
    const char* chosen;
  };
  const Case cases[] = {
      {"synced", true, true, "ack"},
      {"the sync failed", true, false, "nak"},
      {"no sync ran", false, false, "nak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda captures batch by reference, so each later reassignment gives the next answer a
    // fresh batch that is still unsettled.
    auto batch = std::make_shared<SyncBatch>();
    const auto answer = [&] { return DurableAnswer{"ack", "nak", batch}; };
    bool closeAfter = false;
    react = [&](const Route& route, std::string_view) {
      route->SendDurable(answer());
      if (closeAfter) {
        // The connection is closed right after the durable answer is queued; the answer must still
        // be chosen and delivered.
        std::static_pointer_cast<TcpConnection>(route)->Close();
      }
    };
    // Each answer's batch is new: settled when the hook runs, not before.
    transports.SetBeforeAnswers([&] {
      // The Settled check keeps a later run of the hook from settling the same batch a second
      // time.
      if (c.settled && !batch->Settled()) {
        batch->Settle(c.synced);
      }
    });
    transports.ActivateSrvPort(true);

    auto unit = ConnectAndWait();
    boost::asio::write(unit, boost::asio::buffer(std::string("A")));
    // "ack" and "nak" are both three bytes, so the same read length serves either outcome.
    EXPECT_EQ(ReadTcp(unit, 3), c.chosen) << "TCP";

    batch = std::make_shared<SyncBatch>();
    auto datagrams = UdpClient();
    SendDatagram(datagrams, "B");
    EXPECT_EQ(ReadUdp(datagrams), c.chosen) << "UDP";

    batch = std::make_shared<SyncBatch>();
    frames.back().route.lock()->SendDurable(answer());
    EXPECT_EQ(ReadUdp(datagrams), c.chosen) << "UDP outside a turn";

    batch = std::make_shared<SyncBatch>();
    closeAfter = true;
    auto closing = ConnectAndWait();
    boost::asio::write(closing, boost::asio::buffer(std::string("C")));
    EXPECT_EQ(ReadTcp(closing, 3), c.chosen) << "TCP closed after the answer";
    // react captures this iteration's locals by reference, so it is cleared before they go out of
    // scope.
    react = nullptr;
  }
}

// An answer whose sync settles in a later turn (a database commit) waits for
// it, and so do the answers queued behind it on its connection; then they
// leave in order, the durable one chosen by how the commit went.
TEST_F(NetworkTransportsTest, ADurableAnswerWaitsForACommitThatComesLaterAndKeepsItsPlace) {
  for (const bool committed : {true, false}) {
    SCOPED_TRACE(committed ? "committed" : "the commit failed");
    // The batch stays unsettled through every turn until Settle is called below, which is how a
    // commit arriving later is modelled.
    auto batch = std::make_shared<SyncBatch>(true);
    react = [&](const Route& route, std::string_view) {
      route->SendDurable(DurableAnswer{"ack", "nak", batch});
      route->Send("then");
    };
    transports.ActivateSrvPort(true);

    auto unit = ConnectAndWait();
    auto datagrams = UdpClient();
    boost::asio::write(unit, boost::asio::buffer(std::string("A")));
    SendDatagram(datagrams, "B");
    ASSERT_TRUE(WaitFrames(2));
    // Fifty milliseconds of loop with the batch unsettled: neither the durable answer nor the
    // "then" queued behind it may have left.
    RunFor(io, std::chrono::milliseconds(50));
    boost::system::error_code ec;
    EXPECT_EQ(unit.available(ec), 0u);
    EXPECT_EQ(datagrams.available(ec), 0u);

    // Settling outside any hook is enough to release both queued answers on both transports.
    batch->Settle(committed);
    const std::string chosen = committed ? "ack" : "nak";
    // Order is kept on TCP: the chosen answer and then "then", seven bytes, for example "ackthen".
    EXPECT_EQ(ReadTcp(unit, 7), chosen + "then");
    EXPECT_EQ(ReadUdp(datagrams), chosen);
    EXPECT_EQ(ReadUdp(datagrams), "then");
    react = nullptr;
    // Clearing frames lets WaitFrames(2) count from zero in the next pass.
    frames.clear();
  }
}

TEST_F(NetworkTransportsTest, UdpDatagramBeyondTheBufferIsDropped) {
  transports.ActivateSrvPort(true);
  auto client = UdpClient();
  // A datagram of 8193 bytes is dropped, while an empty one and one of exactly 8192 bytes each
  // become a frame.
  SendDatagram(client, std::string(8193, 'x'));
  SendDatagram(client, "");
  SendDatagram(client, std::string(8192, 'y'));
  // Only two frames ever arrive; the extra loop time below makes sure the oversized one did not
  // come late.
  ASSERT_TRUE(WaitFrames(2));
  RunFor(io, std::chrono::milliseconds(20));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].frame, "");
  EXPECT_EQ(frames[1].frame, std::string(8192, 'y'));
}

TEST_F(NetworkTransportsTest, PortChangeClosesConnectionsAndReplacesTheUdpServer) {
  transports.SetStarted(true);
  transports.ActivateSrvPort(true);
  const uint16_t oldPort = settings.TcpUdpSrvPort;
  auto tcpClient = ConnectAndWait();
  const uint16_t clientPort = tcpClient.local_endpoint().port();
  boost::asio::write(tcpClient, boost::asio::buffer(std::string("tcp")));
  auto udpClient = UdpClient();
  SendDatagram(udpClient, "udp");
  ASSERT_TRUE(WaitFrames(2));
  // Clearing the log makes the expected list below the whole of what the port change logs.
  log.Clear();

  settings.TcpUdpSrvPort = FreePort(io);
  // Unforced works here because SetStarted(true) was called; it closes the open connection, then
  // listens on the new port.
  transports.ActivateSrvPort(false);
  const uint16_t newPort = settings.TcpUdpSrvPort;
  EXPECT_EQ(log.entries,
            (std::vector<RecordingLogger::Entry>{
                {Kind::All, Separated(fmt::format("Disconnected from 127.0.0.1:{}", clientPort))},
                {Kind::All, fmt::format("Server Listen TCP Port {}", newPort)},
                {Kind::All, fmt::format("Server Listen UDP Port {}", newPort)},
            }));

  // The unit sees its connection end.
  tcpClient.non_blocking(true);
  boost::system::error_code ec;
  // The loop keeps reading until an error other than would_block shows that the server ended the
  // connection.
  ASSERT_TRUE(RunUntil(io, [&] {
    std::array<char, 16> buffer;
    tcpClient.read_some(boost::asio::buffer(buffer), ec);
    return ec && ec != boost::asio::error::would_block;
  }));
  // Right away the old routes refuse; once the aborted operations have
  // finished, nothing holds them any more.
  for (const auto& received : frames) {
    EXPECT_TRUE(RouteRefuses(received.route));
  }
  // Once the aborted operations have run their handlers, nothing holds the old routes and every
  // one expires.
  RunFor(io, std::chrono::milliseconds(10));
  for (const auto& received : frames) {
    EXPECT_TRUE(received.route.expired());
  }
  tcp::socket late(io);
  late.connect(tcp::endpoint(address_v4::loopback(), oldPort), ec);
  EXPECT_EQ(ec, boost::asio::error::connection_refused);

  // The new port takes both transports.
  auto again = ConnectAndWait();
  boost::asio::write(again, boost::asio::buffer(std::string("new tcp")));
  // SendDatagram uses the current setting, so the old UDP client now reaches the new port.
  SendDatagram(udpClient, "new udp");
  ASSERT_TRUE(WaitFrames(4));
  EXPECT_EQ(frames[2].frame, "new tcp");
  EXPECT_EQ(frames[3].frame, "new udp");
}

// An operator who types a port another program holds must not cut the units
// off: both transports stay on the port they report to, and Imp_msg says so.
TEST_F(NetworkTransportsTest, APortChangeToABusyPortKeepsBothTransportsOnTheOldOne) {
  AnswerEveryFrame();
  transports.SetStarted(true);
  transports.ActivateSrvPort(true);
  const uint16_t oldPort = settings.TcpUdpSrvPort;
  auto connected = ConnectAndWait();
  for (const bool tcpBusy : {true, false}) {
    SCOPED_TRACE(tcpBusy ? "TCP busy" : "UDP busy");
    // The new port is occupied for only one of the two protocols, so a partial bind is also
    // rejected.
    const uint16_t busyPort = FreePort(io);
    std::optional<tcp::acceptor> tcpHolder;
    std::optional<udp::socket> udpHolder;
    if (tcpBusy) {
      tcpHolder.emplace(io, tcp::endpoint(address_v4::any(), busyPort));
    } else {
      udpHolder.emplace(io, udp::endpoint(address_v4::any(), busyPort));
    }
    log.Clear();
    settings.TcpUdpSrvPort = busyPort;
    transports.ActivateSrvPort(false);
    // The failure is logged under one error name and one Imp message that names both the busy and
    // the old port, and no All line claims a new listen.
    EXPECT_EQ(log.ErrNames(), std::vector<std::string>{"DoActivateTCP/UDPSrvPort"});
    const std::vector<std::string> imp = log.Texts(Kind::Imp);
    ASSERT_EQ(imp.size(), 1u);
    EXPECT_TRUE(imp[0].starts_with(fmt::format("!! CAN NOT LISTEN ON PORT {} (", busyPort)));
    EXPECT_TRUE(imp[0].ends_with(fmt::format("): UNITS STILL REPORT TO PORT {}", oldPort)));
    EXPECT_EQ(log.Texts(Kind::All), std::vector<std::string>{});

    // The connection that was open stays open, and both transports answer.
    settings.TcpUdpSrvPort = oldPort;
    boost::asio::write(connected, boost::asio::buffer(std::string("kept")));
    EXPECT_EQ(ReadTcp(connected, 7), "re:kept");
    auto fresh = ConnectAndWait();
    boost::asio::write(fresh, boost::asio::buffer(std::string("new")));
    EXPECT_EQ(ReadTcp(fresh, 6), "re:new");
    auto datagrams = UdpClient();
    SendDatagram(datagrams, "udp");
    EXPECT_EQ(ReadUdp(datagrams), "re:udp");
  }
}

struct BusyPortCase {
  const char* name;
  bool tcpBusy;
};

class BusyPortTest : public NetworkTransportsTest,
                     public ::testing::WithParamInterface<BusyPortCase> {};

// The transport whose port is free listens at once; the other is tried again
// until the program holding its port lets it go, and then listens without a restart.
TEST_P(BusyPortTest, TheFreeTransportListensAndTheBusyOneIsTriedAgainUntilItIsFree) {
  const auto& param = GetParam();
  // The port comes from FreePort in the constructor and is occupied for one protocol before any
  // activation.
  const uint16_t port = settings.TcpUdpSrvPort;
  std::optional<tcp::acceptor> tcpHolder;
  std::optional<udp::socket> udpHolder;
  if (param.tcpBusy) {
    tcpHolder.emplace(io, tcp::endpoint(address_v4::any(), port));
  } else {
    udpHolder.emplace(io, udp::endpoint(address_v4::any(), port));
  }
  // A 100 ms retry period is what makes the Imp message below read "0.1 s".
  transports.SetRetryPeriod(std::chrono::milliseconds(100));
  AnswerEveryFrame();

  transports.ActivateSrvPort(true);

  EXPECT_EQ(log.ErrNames(), std::vector<std::string>{"DoActivateTCP/UDPSrvPort"});
  // Only the transport whose port was free logs its listen line.
  EXPECT_EQ(Logged(Kind::All, fmt::format("Server Listen TCP Port {}", port)), !param.tcpBusy);
  EXPECT_EQ(Logged(Kind::All, fmt::format("Server Listen UDP Port {}", port)), param.tcpBusy);
  // Listening stays false while either transport is still waiting for its port.
  EXPECT_FALSE(transports.Listening());
  EXPECT_EQ(transports.ListenFailure(), fmt::format("port {} busy", port));
  EXPECT_TRUE(Logged(Kind::Imp, fmt::format("!! CAN NOT LISTEN ON PORT {} (bind: Address already "
                                            "in use): TRYING AGAIN EVERY 0.1 s",
                                            port)));
  if (!param.tcpBusy) {
    auto client = ConnectAndWait();
    boost::asio::write(client, boost::asio::buffer(std::string("still")));
    EXPECT_EQ(ReadTcp(client, 8), "re:still");
  }

  // Still busy: the tries are quiet.
  RunFor(io, std::chrono::milliseconds(350));
  EXPECT_FALSE(transports.Listening());
  EXPECT_EQ(log.Texts(Kind::Imp).size(), 1u);
  EXPECT_EQ(log.ErrNames().size(), 1u);

  tcpHolder.reset();
  udpHolder.reset();
  // Once the holder closes, a retry binds the port and the transports report that they listen
  // again, without another activation.
  ASSERT_TRUE(RunUntil(io, [&] { return transports.Listening(); }));
  EXPECT_TRUE(transports.ListenFailure().empty());
  EXPECT_TRUE(
      Logged(Kind::Imp, fmt::format("Server listens on port {} again: units are answered", port)));
  auto datagrams = UdpClient();
  SendDatagram(datagrams, "udp");
  EXPECT_EQ(ReadUdp(datagrams), "re:udp");
  auto client = ConnectAndWait();
  boost::asio::write(client, boost::asio::buffer(std::string("tcp")));
  EXPECT_EQ(ReadTcp(client, 6), "re:tcp");
}

INSTANTIATE_TEST_SUITE_P(Ports, BusyPortTest,
                         ::testing::Values(BusyPortCase{"TcpBusy", true},
                                           BusyPortCase{"UdpBusy", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkTransportsTest, HandlerFailureIsReportedAndReleasesTheLock) {
  // The throw comes after the frame was recorded, so both bad frames still count toward
  // WaitFrames.
  react = [](const Route&, std::string_view frame) {
    if (frame == "bad") {
      throw std::runtime_error("boom");
    }
  };
  transports.ActivateSrvPort(true);
  auto tcpClient = ConnectAndWait();
  boost::asio::write(tcpClient, boost::asio::buffer(std::string("bad")));
  ASSERT_TRUE(WaitFrames(1));
  boost::asio::write(tcpClient, boost::asio::buffer(std::string("good")));
  ASSERT_TRUE(WaitFrames(2));
  auto udpClient = UdpClient();
  SendDatagram(udpClient, "bad");
  SendDatagram(udpClient, "good");
  ASSERT_TRUE(WaitFrames(4));

  // Each transport reports its failure once, under its own read name joined to the exception
  // message.
  EXPECT_EQ(log.Texts(Kind::Err),
            (std::vector<std::string>{"ServerSocket1ClientRead|boom", "IdUDPServer1UDPRead|boom"}));
  EXPECT_EQ(frames[1].frame, "good");
  EXPECT_EQ(frames[3].frame, "good");
  // After the throws no one holds engineLock, so a failing handler does not leave it locked.
  EXPECT_FALSE(LockHeldElsewhere());
}

TEST_F(NetworkTransportsTest, StopClosesEverythingAndLetsTheLoopReturn) {
  transports.ActivateSrvPort(true);
  auto client = ConnectAndWait();
  const uint16_t clientPort = client.local_endpoint().port();
  // Stop logs a Disconnected line for each open connection.
  transports.Stop();
  EXPECT_TRUE(
      Logged(Kind::All, Separated(fmt::format("Disconnected from 127.0.0.1:{}", clientPort))));
  // restart clears the stopped state left by earlier runs; run_for then returning stopped shows
  // Stop left no pending work that keeps the loop alive.
  io.restart();
  io.run_for(std::chrono::seconds(1));
  EXPECT_TRUE(io.stopped());
}

TEST_F(NetworkTransportsTest, ReleaseClosesEverythingWithoutADisconnectLine) {
  transports.ActivateSrvPort(true);
  auto client = ConnectAndWait();
  log.Clear();
  transports.Release();
  // Release closes everything silently, without any log line at all.
  EXPECT_TRUE(log.entries.empty());
  std::array<char, 8> buffer;
  boost::system::error_code ec;
  client.read_some(boost::asio::buffer(buffer), ec);
  // The blocking read sees an orderly end of stream, not a reset.
  EXPECT_EQ(ec, boost::asio::error::eof);
  io.restart();
  io.run_for(std::chrono::seconds(1));
  EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace talvero
