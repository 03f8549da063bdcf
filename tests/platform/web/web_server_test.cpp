// The web server over real loopback sockets, with Beast as the browser: the
// server's loop runs on a thread of its own and the test speaks as a blocking
// client. A watchdog shuts the client sockets down when a test runs too long,
// so a server that fails to answer fails the test instead of hanging it.

#include "platform/web/web_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/beast_ssl.hpp"
#include "platform/web/web_files.hpp"
#include "support/recording_logger.hpp"
#include "support/temp_dir.hpp"

namespace talvero {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// How long a test waits for any single event, reply or loop call before giving up.
constexpr auto kWait = 5s;
// Total time before the watchdog cuts client sockets; it is longer than kWait so ordinary waits
// fail first with a clearer message.
constexpr auto kTestLimit = 10s;

// The client sockets of the running test, for the watchdog.
std::mutex clientMutex;
// Descriptors of every socket made by Connect, guarded by clientMutex. Entries are only added, and
// a watchdog's destruction empties the list.
std::vector<int> clientSockets;

// Lives inside ServerThread; its thread waits on stopped_ for up to kTestLimit. If stop_ is still
// false then, it records the strike and shuts down every registered socket. A client blocked in a
// read or write then gets an error instead of hanging the test.
class ClientWatchdog {
 public:
  ClientWatchdog()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          // The predicate guards against spurious wakeups; wait_for returns false only when the
          // limit passed with stop_ still false.
          if (!stopped_.wait_for(lock, kTestLimit, [this] { return stop_; })) {
            struck_ = true;
            std::lock_guard clients(clientMutex);
            for (const int fd : clientSockets) {
              ::shutdown(fd, SHUT_RDWR);
            }
          }
        }) {}
  // Sets stop_ under the mutex before notifying, so the thread cannot miss the change between its
  // check and its wait.
  ~ClientWatchdog() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
    std::lock_guard clients(clientMutex);
    // Empties the list so the next test's watchdog only touches that test's sockets.
    clientSockets.clear();
  }
  // True once the limit was hit; ServerThread's destructor turns this into a failure.
  bool Struck() {
    std::lock_guard lock(mutex_);
    return struck_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  bool struck_ = false;
  std::thread thread_;
};

// What the host's handlers heard, shared with the test thread.
class Events {
 public:
  // Called from the server's loop thread. It notifies after releasing the lock so woken waiters
  // can take the mutex at once.
  void Add(std::string event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }
  // Waits until an event equal to this one has arrived.
  bool WaitFor(const std::string& event) {
    std::unique_lock lock(mutex_);
    // Checks the whole list on each wake, so an event added before the wait began is found at
    // once; returns false after kWait.
    return changed_.wait_for(lock, kWait, [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  bool Has(const std::string& event) {
    std::lock_guard lock(mutex_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The server on its own event thread. Calls into it go through OnLoop, as the
// hosts' calls come from their event thread.
class ServerThread {
 public:
  explicit ServerThread(WebLimits limits = {}, std::optional<WebTlsFiles> tls = std::nullopt)
      : server_(io_, {"127.0.0.1", 0, limits, std::move(tls)}, log_), work_(io_.get_executor()) {
    server_.SetChannelHandlers({
        .opened =
            [this](WebSessionId id) {
              events.Add("opened " + std::to_string(id));
              // Each opened session is sent a hello naming its id, which tests read right after
              // sign-in.
              server_.Send(id, {{"type", "hello"}, {"session", id}});
            },
        .message =
            [this](WebSessionId id, const json& message) {
              events.Add("message " + std::to_string(id) + " " + message.dump());
              // Echoes the parsed message so tests see exactly what the handler received.
              server_.Send(id, {{"type", "echo"}, {"message", message}});
            },
        .closed = [this](WebSessionId id) { events.Add("closed " + std::to_string(id)); },
    });
    server_.AddGetHandler("/data.txt", [](const WebTarget& target) {
      return WebReply::Content("text/plain", "data " + target.Query("n").value_or("-"));
    });
    // Start runs before the loop thread exists, so no other thread touches the server yet.
    server_.Start();
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stops only if the loop thread still runs; a test that called Stop itself has already joined
  // it.
  ~ServerThread() {
    if (thread_.joinable()) {
      Stop();
    }
    EXPECT_FALSE(watchdog_.Struck()) << "a client call waited past the test's limit";
  }

  template <class Call>
  auto OnLoop(Call call) {
    // The task is held by a shared_ptr so it outlives this call if the wait below times out and
    // throws before the loop runs it.
    auto task = std::make_shared<std::packaged_task<decltype(call())()>>(std::move(call));
    auto result = task->get_future();
    boost::asio::post(io_, [task] { (*task)(); });
    if (result.wait_for(kWait) != std::future_status::ready) {
      throw std::runtime_error("the server's loop did not run the call");
    }
    // get rethrows any exception the call raised on the loop thread.
    return result.get();
  }

  // Stops the server and tells whether its loop then ran out of work in time.
  bool Stop() {
    // The server's Stop must run on the loop thread like every other server call. Dropping the
    // work guard afterwards lets run return once the server's own work ends.
    OnLoop([this] { server_.Stop(); });
    work_.reset();
    // Joins on a helper thread, so a loop that never runs dry shows up as false after kWait
    // instead of blocking here.
    auto finished = std::async(std::launch::async, [this] { thread_.join(); });
    return finished.wait_for(kWait) == std::future_status::ready;
  }

  uint16_t Port() const { return server_.LocalPort(); }
  std::string Host() const { return server_.Authority(); }
  const std::string& Token() const { return server_.AccessToken(); }
  WebServer& Server() { return server_; }

  Events events;

 private:
  // Declared first, so it is built before and destroyed after every other member.
  ClientWatchdog watchdog_;
  // Built before server_ and work_, which take it in their initializers, and destroyed after them.
  boost::asio::io_context io_;
  testing::RecordingLogger log_;
  WebServer server_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  // Declared last; the destructor body joins it through Stop before any member is destroyed.
  std::thread thread_;
};

// A client socket, shut down by the watchdog when the test runs too long.
tcp::socket Connect(uint16_t port, boost::asio::io_context& io) {
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  std::lock_guard lock(clientMutex);
  // Registered so the watchdog can shut it down; the descriptor stays listed after the socket
  // closes.
  clientSockets.push_back(socket.native_handle());
  return socket;
}

// Sends raw bytes and reads whatever comes back until the server closes;
// ended tells how the reading ended.
std::string Exchange(uint16_t port, const std::string& bytes, beast::error_code* ended = nullptr) {
  boost::asio::io_context io;
  tcp::socket socket = Connect(port, io);
  boost::asio::write(socket, boost::asio::buffer(bytes));
  std::string answer;
  std::array<char, 4096> buffer;
  beast::error_code ec;
  // Reads until any error, normally end-of-file when the server closes. Bytes returned together
  // with the error are still kept.
  while (!ec) {
    const size_t got = socket.read_some(boost::asio::buffer(buffer), ec);
    answer.append(buffer.data(), got);
  }
  if (ended) {
    *ended = ec;
  }
  return answer;
}

// The server ended the connection (the watchdog's cut is reported on its own).
bool ClosedByServer(const beast::error_code& ec) {
  // Either an orderly close or a reset counts as the server ending the connection.
  return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
}

http::response<http::string_body> Get(ServerThread& server, const std::string& target,
                                      const std::string& authorization = "",
                                      const std::string& host = "") {
  boost::asio::io_context io;
  tcp::socket socket = Connect(server.Port(), io);
  http::request<http::empty_body> request(http::verb::get, target, 11);
  // Defaults to the server's own authority; tests pass another Host to see it refused.
  request.set(http::field::host, host.empty() ? server.Host() : host);
  if (!authorization.empty()) {
    request.set(http::field::authorization, authorization);
  }
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  // Blocks for a full response; if none comes, the watchdog's shutdown makes this throw.
  http::read(socket, buffer, response);
  return response;
}

// A page's channel: the WebSocket handshake with the given Origin, then the
// sign-in with the token.
struct Channel {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::string session;  // what the sign-in gave

  beast::error_code Handshake(ServerThread& server, const std::string& origin) {
    // Replaces the stream's unconnected socket with one registered with the watchdog.
    ws.next_layer() = Connect(server.Port(), io);
    // Adds an Origin header only when one is given, so an empty origin sends none.
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
      if (!origin.empty()) {
        request.set(http::field::origin, origin);
      }
    }));
    beast::error_code ec;
    // Reports an error code rather than throwing, so tests can expect a refused upgrade such as
    // upgrade_declined.
    ws.handshake(server.Host(), "/ws", ec);
    return ec;
  }
  // Handshake and sign-in; the host's hello is the next message.
  beast::error_code Open(ServerThread& server, const std::string& origin = "") {
    if (beast::error_code ec = Handshake(server, origin)) {
      return ec;
    }
    // The sign-in must be the first message. The answer's session string can later serve as a
    // bearer or sign another page in.
    Write(json{{"type", "signIn"}, {"token", server.Token()}}.dump());
    const json answer = Read();
    EXPECT_EQ(answer["type"], "signedIn");
    // Empty if the answer had no session, which makes later bearer requests fail.
    session = answer.value("session", "");
    return {};
  }
  json Read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  void Write(const std::string& text) { ws.write(boost::asio::buffer(text)); }
};

// The Origin a page loaded from this server would send.
std::string OwnOrigin(ServerThread& server) {
  return "http://" + server.Host();
}

TEST(WebServer, FilesNeedNoSecretAndTheEndpointsTheSessionThePrintedTokenBuys) {
  ServerThread server;
  // Read on the loop thread; the token rides in the URL fragment after "#token=".
  const std::string address = server.OnLoop([&] { return server.Server().PageAddress(); });
  EXPECT_EQ(address, "http://" + server.Host() + "/#token=" + server.Token());

  const auto page = Get(server, "/");
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_NE(page.body().find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_NE(page["Content-Security-Policy"].find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(page.count(http::field::set_cookie), 0u);

  Channel channel;
  // ASSERT_FALSE on an error_code passes only when no error occurred.
  ASSERT_FALSE(channel.Open(server, OwnOrigin(server)));
  const auto data = Get(server, "/data.txt?n=7", "Bearer " + channel.session);
  EXPECT_EQ(data.result_int(), 200u);
  EXPECT_EQ(data.body(), "data 7");

  EXPECT_EQ(Get(server, "/data.txt").result_int(), 403u);
  // The raw token buys a session over the channel but is not itself a bearer for endpoints.
  EXPECT_EQ(Get(server, "/data.txt", "Bearer " + server.Token()).result_int(), 403u);
  // A Host naming any other authority is refused, even for the public page.
  EXPECT_EQ(Get(server, "/", "", "rebound.example:" + std::to_string(server.Port())).result_int(),
            403u);
  EXPECT_EQ(Get(server, "/nothing-here").result_int(), 404u);
}

TEST(WebServer, ServesTheEmbeddedSounds) {
  ServerThread server;
  for (const WebFile& file : EmbeddedWebFiles()) {
    if (!file.path.starts_with("sounds/")) {
      continue;
    }
    SCOPED_TRACE(file.path);
    const auto response = Get(server, "/" + std::string(file.path));
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(response[http::field::content_type], "audio/wav");
    EXPECT_EQ(response.body(), file.body);
  }
  EXPECT_EQ(Get(server, "/sounds/6.wav").result_int(), 404u);
}

TEST(WebServer, RequestsThatCannotBeReadAreRefusedAndTheServerGoesOn) {
  ServerThread server;
  const std::string host = "Host: " + server.Host() + "\r\n";
  // Each malformed request gets its own connection, and only the status-line prefix is compared.
  // The 9000-byte header yields 431. A declared body of 100000000 bytes is refused as 413 without
  // being sent, and a real 70000-byte body is also 413. Two Host lines or none give 403, an
  // unknown method gives 405, and a path climbing above the root gives 400.
  const std::pair<std::string, std::string> cases[] = {
      {"not http at all\r\n\r\n", "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(9000, 'x') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"POST /x HTTP/1.1\r\n" + host + "Content-Length: 100000000\r\n\r\n", "HTTP/1.1 413 "},
      {"POST /x HTTP/1.1\r\n" + host + "Content-Length: 70000\r\n\r\n" + std::string(70000, 'b'),
       "HTTP/1.1 413 "},
      {"GET / HTTP/1.1\r\nHost: a\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 403 "},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 403 "},
      {"BREW / HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 405 "},
      {"GET /../../etc/passwd HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request.substr(0, 40));
    EXPECT_EQ(Exchange(server.Port(), request).substr(0, status.size()), status);
  }
  // After all of these, the server still answers a normal request.
  EXPECT_EQ(Get(server, "/").result_int(), 200u);
}

TEST(WebServer, KeepAliveServesSeveralRequestsOnOneConnection) {
  ServerThread server;
  const std::string request = "GET /sounds/1.wav HTTP/1.1\r\nHost: " + server.Host() + "\r\n\r\n";
  const std::string last =
      "GET /nothing HTTP/1.1\r\nHost: " + server.Host() + "\r\nConnection: close\r\n\r\n";
  // Both requests go out in one write. The second's Connection: close makes the server close,
  // which ends Exchange's reading.
  const std::string answer = Exchange(server.Port(), request + last);
  EXPECT_NE(answer.find("HTTP/1.1 200 "), std::string::npos);
  EXPECT_NE(answer.find("HTTP/1.1 404 "), std::string::npos);
}

TEST(WebServer, TheChannelCarriesMessagesBothWaysAndAnswersBadOnesWithErrors) {
  ServerThread server;
  Channel page;
  ASSERT_FALSE(page.Open(server, OwnOrigin(server)));
  // The first signed-in session gets id 1, and its hello is the first message after sign-in.
  EXPECT_EQ(page.Read(), (json{{"type", "hello"}, {"session", 1}}));

  page.Write(R"({"type":"ping","n":1})");
  EXPECT_EQ(page.Read(), (json{{"type", "echo"}, {"message", {{"type", "ping"}, {"n", 1}}}}));
  // Malformed messages get an error reply on the same channel and the page stays open; none of
  // them reaches the message handler.
  page.Write("{not json");
  EXPECT_EQ(page.Read()["error"], "message is not JSON");
  page.Write(R"(["type"])");
  EXPECT_EQ(page.Read()["error"], "message is not a JSON object");
  // Binary frames are refused even when they hold valid JSON.
  page.ws.binary(true);
  page.Write(R"({"type":"ping"})");
  EXPECT_EQ(page.Read()["error"], "binary messages are not taken");

  page.ws.close(websocket::close_code::normal);
  EXPECT_TRUE(server.events.WaitFor("closed 1"));
  // Only the valid ping reached the handler. Its dump lists keys in sorted order, so "n" comes
  // before "type".
  EXPECT_EQ(
      server.events.All(),
      (std::vector<std::string>{"opened 1", R"(message 1 {"n":1,"type":"ping"})", "closed 1"}));
}

TEST(WebServer, BroadcastReachesEveryPageAndSendOnlyItsOwn) {
  ServerThread server;
  Channel first;
  Channel second;
  Channel notSignedIn;
  ASSERT_FALSE(first.Open(server, OwnOrigin(server)));
  EXPECT_EQ(first.Read()["type"], "hello");
  // A handshake with no Origin header is accepted; only a foreign Origin is refused.
  ASSERT_FALSE(second.Open(server));
  EXPECT_EQ(second.Read()["type"], "hello");
  // Upgraded but not signed in, so it holds no session id and is not counted by SessionCount.
  ASSERT_FALSE(notSignedIn.Handshake(server, ""));

  // Both calls run in one loop turn, so the second page gets its own message before the broadcast.
  server.OnLoop([&] {
    server.Server().Send(2, {{"type", "only second"}});
    server.Server().Broadcast({{"type", "all"}});
  });
  EXPECT_EQ(first.Read()["type"], "all");
  EXPECT_EQ(second.Read()["type"], "only second");
  EXPECT_EQ(second.Read()["type"], "all");
  EXPECT_EQ(server.OnLoop([&] { return server.Server().SessionCount(); }), 2u);
  // Send returns false for any id with no signed-in page behind it.
  EXPECT_FALSE(server.OnLoop([&] { return server.Server().Send(3, {{"type", "nobody"}}); }));
  EXPECT_FALSE(server.OnLoop([&] { return server.Server().Send(4, {{"type", "nobody"}}); }));
  // The page that did not sign in heard nothing before its sign-in.
  notSignedIn.Write(json{{"type", "signIn"}, {"session", first.session}}.dump());
  // A session string from one page signs another in, and the opened handler runs again for it.
  EXPECT_EQ(notSignedIn.Read()["type"], "signedIn");
  EXPECT_EQ(notSignedIn.Read()["type"], "hello");
}

TEST(WebServer, TheChannelNeedsThisOriginAndASignInAsItsFirstMessage) {
  ServerThread server;
  // Same host, next port: an Origin must match the authority exactly.
  const std::string other = "http://127.0.0.1:" + std::to_string(server.Port() + 1);
  for (const std::string& origin : {other, std::string("http://evil.example")}) {
    SCOPED_TRACE(origin);
    Channel page;
    EXPECT_EQ(page.Handshake(server, origin), websocket::error::upgrade_declined);
  }
  const std::pair<std::string, std::string> refused[] = {
      {"no sign-in", R"({"type":"ping"})"},
      {"wrong token", json{{"type", "signIn"}, {"token", std::string(64, '0')}}.dump()},
      {"unknown session", json{{"type", "signIn"}, {"session", std::string(64, '0')}}.dump()},
  };
  for (const auto& [name, message] : refused) {
    SCOPED_TRACE(name);
    Channel page;
    ASSERT_FALSE(page.Handshake(server, OwnOrigin(server)));
    page.Write(message);
    // A failed sign-in is answered once and then the server closes, so the next read fails.
    EXPECT_EQ(page.Read()["type"], "signInRefused");
    beast::flat_buffer buffer;
    beast::error_code ec;
    page.ws.read(buffer, ec);
    EXPECT_TRUE(ec);
  }
  // No refused page ever reached the opened handler.
  EXPECT_TRUE(server.events.All().empty());
}

TEST(WebServer, APageThatDoesNotSignInInTimeIsLetGo) {
  WebLimits limits;
  // The same timeout also bounds how long an upgraded page may wait before signing in.
  limits.requestTimeout = 200ms;
  ServerThread server(limits);
  Channel page;
  ASSERT_FALSE(page.Handshake(server, OwnOrigin(server)));
  beast::flat_buffer buffer;
  beast::error_code ec;
  page.ws.read(buffer, ec);
  EXPECT_TRUE(ec);
  // The page is dropped without opened or closed ever being reported.
  EXPECT_TRUE(server.events.All().empty());
}

TEST(WebServer, AMessageOverTheLimitClosesThePage) {
  WebLimits limits;
  limits.messageBytes = 1024;
  ServerThread server(limits);
  Channel page;
  ASSERT_FALSE(page.Open(server));
  page.Read();
  // About 2000 bytes against a limit of 1024.
  page.Write(R"({"type":"ping","pad":")" + std::string(2000, 'x') + "\"}");
  beast::flat_buffer buffer;
  beast::error_code ec;
  page.ws.read(buffer, ec);
  // The close frame tells why; the client's own teardown may then fail either way.
  EXPECT_TRUE(ec);
  EXPECT_EQ(page.ws.reason().code, websocket::close_code::too_big);
  EXPECT_TRUE(server.events.WaitFor("closed 1"));
}

TEST(WebServer, FramesThatBreakTheWebSocketProtocolCloseOnlyThatPage) {
  ServerThread server;
  const websocket::close_code protocol = websocket::close_code::protocol_error;
  // Raw bytes written beneath the WebSocket layer, so Beast's client cannot correct them. Each
  // case must close only its own page, with the listed close code.
  const std::tuple<std::string_view, std::string, websocket::close_code> cases[] = {
      {"reserved opcode", std::string("\x83\x80\0\0\0\0", 6), protocol},
      {"unmasked text", std::string("\x81\x02hi", 4), protocol},
      {"reserved bits", std::string("\xf1\x80\0\0\0\0", 6), protocol},
      {"continuation first", std::string("\x80\x80\0\0\0\0", 6), protocol},
      {"ping over 125 bytes", std::string("\x89\xfe\x01\0\0\0\0\0", 8) + std::string(256, 'p'),
       protocol},
      {"length over the limit", std::string("\x81\xff\0\0\0\x01\0\0\0\0\0\0\0\0", 14),
       websocket::close_code::too_big},
  };
  int session = 0;
  for (const auto& [name, frame, code] : cases) {
    SCOPED_TRACE(name);
    Channel page;
    ASSERT_FALSE(page.Open(server));
    page.Read();
    // Each Open signs in a new session, so ids run from 1 to 6 and the closed event names the page
    // just broken.
    ++session;
    boost::asio::write(page.ws.next_layer(), boost::asio::buffer(frame));
    beast::flat_buffer buffer;
    beast::error_code ec;
    page.ws.read(buffer, ec);
    EXPECT_TRUE(ec);
    EXPECT_EQ(page.ws.reason().code, code);
    EXPECT_TRUE(server.events.WaitFor("closed " + std::to_string(session)));
  }
  // After six broken pages the server still takes a new one.
  Channel after;
  ASSERT_FALSE(after.Open(server));
  EXPECT_EQ(after.Read()["type"], "hello");
}

TEST(WebServer, IdleConnectionsCannotShutTheOperatorOut) {
  WebLimits limits;
  // Four places for connections that have not signed in, and two for signed-in pages.
  limits.anonymousConnections = 4;
  limits.signedInPages = 2;
  ServerThread server(limits);
  Channel operatorPage;
  ASSERT_FALSE(operatorPage.Open(server));
  operatorPage.Read();

  // Far more idle peers than places: each newcomer pushes the longest waiting out.
  boost::asio::io_context io;
  std::vector<tcp::socket> idle;
  // 64 idle sockets against 4 anonymous places; they stay open, registered with the watchdog,
  // until the test ends.
  for (int i = 0; i < 64; ++i) {
    idle.push_back(Connect(server.Port(), io));
  }
  const std::string request =
      "GET /sounds/1.wav HTTP/1.1\r\nHost: " + server.Host() + "\r\nConnection: close\r\n\r\n";
  // The newcomer is still served even though every place was taken by idle sockets.
  EXPECT_EQ(Exchange(server.Port(), request).substr(0, 13), "HTTP/1.1 200 ");
  Channel another;
  ASSERT_FALSE(another.Open(server));
  EXPECT_EQ(another.Read()["type"], "hello");

  // The signed-in pages kept their places all along.
  operatorPage.Write(R"({"type":"ping"})");
  EXPECT_EQ(operatorPage.Read()["type"], "echo");
  // Beyond the places of signed-in pages, a sign-in is refused.
  Channel third;
  // The handshake itself succeeds; the refusal comes at sign-in, with both signed-in places taken.
  ASSERT_FALSE(third.Handshake(server, ""));
  third.Write(json{{"type", "signIn"}, {"token", server.Token()}}.dump());
  EXPECT_EQ(third.Read()["type"], "signInRefused");
}

TEST(WebServer, APeerThatNeverCompletesItsRequestIsLetGo) {
  WebLimits limits;
  limits.requestTimeout = 100ms;
  ServerThread server(limits);
  // Half a request, and then nothing: the connection must not be held for good.
  beast::error_code ended;
  // Nothing is sent and the connection ends after the timeout. An eof or reset shows the server
  // ended it rather than the watchdog.
  EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\nHost: ", &ended), "");
  EXPECT_TRUE(ClosedByServer(ended)) << ended.message();
}

TEST(WebServer, APageIsReadAtItsPaceNotAllAtOnce) {
  WebLimits limits;
  // Under a limit of 5 over 200 ms, 40 pings written at once must not all be handled within about
  // 300 ms; at most 8 may be.
  limits.messages = {5, 200ms};
  ServerThread server(limits);
  Channel page;
  ASSERT_FALSE(page.Open(server));
  page.Read();
  for (int i = 0; i < 40; ++i) {
    page.Write(R"({"type":"ping"})");
  }
  EXPECT_TRUE(server.events.WaitFor(R"(message 1 {"type":"ping"})"));
  // Gives the server time to read on, so handling everything that arrived would show up as more
  // than 8.
  std::this_thread::sleep_for(300ms);
  // The burst and a few more at most; all 40 had arrived long since.
  const auto events = server.events.All();
  EXPECT_LE(std::count(events.begin(), events.end(), R"(message 1 {"type":"ping"})"), 8);
}

TEST(WebServer, APageThatDoesNotReadIsDroppedInsteadOfQueuedWithoutEnd) {
  WebLimits limits;
  // 256 KiB of queued output per page; each send below adds about 64 KiB.
  limits.queuedBytes = 256 * 1024;
  ServerThread server(limits);
  Channel stalled;
  ASSERT_FALSE(stalled.Open(server));
  Channel reading;
  ASSERT_FALSE(reading.Open(server));
  reading.Read();

  // Far more than the socket buffers and the queue hold; the stalled page never reads.
  const json big = {{"type", "rows"}, {"pad", std::string(64 * 1024, 'r')}};
  // Stops as soon as the drop is seen. At most 200 sends of 64 KiB, about 12.8 MB, far past any
  // buffer.
  for (int i = 0; i < 200 && !server.events.Has("closed 1"); ++i) {
    server.OnLoop([&] { server.Server().Send(1, big); });
  }
  EXPECT_TRUE(server.events.WaitFor("closed 1"));
  server.OnLoop([&] { server.Server().Broadcast({{"type", "after"}}); });
  EXPECT_EQ(reading.Read()["type"], "after");
  // Only the reading page is left.
  EXPECT_EQ(server.OnLoop([&] { return server.Server().SessionCount(); }), 1u);
}

TEST(WebServer, StopDeliversWhatWasQueuedThenClosesAndTheLoopReturns) {
  ServerThread server;
  Channel page;
  ASSERT_FALSE(page.Open(server));
  page.Read();
  boost::asio::io_context io;
  // An idle HTTP connection that must not keep Stop from finishing.
  tcp::socket idleHttp = Connect(server.Port(), io);

  server.OnLoop([&] { server.Server().Broadcast({{"type", "closing"}}); });
  // Stop blocks up to kWait on the join, so it runs on its own thread while this thread keeps
  // reading the page.
  auto stopped = std::async(std::launch::async, [&] { return server.Stop(); });
  EXPECT_EQ(page.Read()["type"], "closing");
  beast::flat_buffer buffer;
  beast::error_code ec;
  page.ws.read(buffer, ec);
  EXPECT_TRUE(ec);
  // Queued messages are flushed first, then the page is closed with going_away.
  EXPECT_EQ(page.ws.reason().code, websocket::close_code::going_away);
  // True means the loop ran out of work and its thread joined within kWait.
  EXPECT_TRUE(stopped.get());
  // The closed handler is not called once Stop has begun.
  EXPECT_EQ(server.events.All(), std::vector<std::string>{"opened 1"});
}

TEST(WebServer, RefusesAnAddressForAllInterfacesAndTlsFilesItCannotUse) {
  boost::asio::io_context io;
  testing::RecordingLogger log;
  // Binding to every interface is refused at construction, as are a name that does not resolve and
  // certificate files that cannot be loaded.
  EXPECT_THROW(WebServer(io, {"0.0.0.0", 0, {}, std::nullopt}, log), std::runtime_error);
  EXPECT_THROW(WebServer(io, {"no-such-host.invalid", 0, {}, std::nullopt}, log),
               std::runtime_error);
  EXPECT_THROW(
      WebServer(io, {"127.0.0.1", 0, {}, WebTlsFiles{"/no/such.pem", "/no/such.key"}}, log),
      std::runtime_error);
}

// A certificate for 127.0.0.1 and its key, made now with the openssl program.
WebTlsFiles MakeCertificate(const std::filesystem::path& folder) {
  const WebTlsFiles files{(folder / "cert.pem").string(), (folder / "key.pem").string()};
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
      files.privateKey + " -out " + files.certificate + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return files;
}

TEST(WebServer, OverHttpsThePagesAndTheChannelWorkWithTheSameChecks) {
  testing::TempDir folder;
  const WebTlsFiles files = MakeCertificate(folder.path());
  // With TLS files, the one port serves HTTPS and wss.
  ServerThread server({}, files);
  const std::string address = server.OnLoop([&] { return server.Server().PageAddress(); });
  EXPECT_EQ(address, "https://" + server.Host() + "/#token=" + server.Token());

  // The client trusts this one certificate and checks the address it names.
  boost::asio::ssl::context trust(boost::asio::ssl::context::tls_client);
  trust.load_verify_file(files.certificate);
  trust.set_verify_mode(boost::asio::ssl::verify_peer);
  boost::asio::io_context io;
  websocket::stream<beast::ssl_stream<tcp::socket>> ws(io, trust);
  beast::get_lowest_layer(ws) = Connect(server.Port(), io);
  ws.next_layer().set_verify_callback(boost::asio::ssl::host_name_verification("127.0.0.1"));
  ws.next_layer().handshake(boost::asio::ssl::stream_base::client);

  http::request<http::empty_body> request(http::verb::get, "/", 11);
  request.set(http::field::host, server.Host());
  http::write(ws.next_layer(), request);
  beast::flat_buffer buffer;
  http::response<http::string_body> page;
  http::read(ws.next_layer(), buffer, page);
  EXPECT_EQ(page.result_int(), 200u);
  EXPECT_NE(page["Content-Security-Policy"].find("wss://" + server.Host()), std::string::npos);

  // On the same connection the page's channel, from the https origin only.
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& upgrade) {
    upgrade.set(http::field::origin, "https://" + server.Host());
  }));
  ws.handshake(server.Host(), "/ws");
  ws.write(boost::asio::buffer(json{{"type", "signIn"}, {"token", server.Token()}}.dump()));
  beast::flat_buffer message;
  ws.read(message);
  EXPECT_EQ(json::parse(beast::buffers_to_string(message.data()))["type"], "signedIn");
  EXPECT_TRUE(server.events.WaitFor("opened 1"));

  // Plain HTTP gets no page from the HTTPS port.
  const std::string plain = Exchange(
      server.Port(), "GET / HTTP/1.1\r\nHost: " + server.Host() + "\r\nConnection: close\r\n\r\n");
  // Plaintext sent to the TLS port yields neither a page nor a 200 status.
  EXPECT_EQ(plain.find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_FALSE(plain.starts_with("HTTP/1.1 200"));
}

TEST(WebServer, OverTls12OnlySuitesWithForwardSecrecyAndAeadAreAccepted) {
  testing::TempDir folder;
  ServerThread server({}, MakeCertificate(folder.path()));
  struct Case {
    const char* suites;
    bool accepted;
  };
  const Case cases[] = {
      {"AES128-SHA", false},
      {"AES256-SHA256", false},
      {"AES128-GCM-SHA256", false},
      {"ECDHE-RSA-AES128-SHA", false},
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-RSA-CHACHA20-POLY1305", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suites);
    boost::asio::ssl::context client(boost::asio::ssl::context::tls_client);
    // Capped at TLS 1.2 so the suite list decides; security level 0 lets the client offer the
    // weaker suites at all.
    SSL_CTX_set_max_proto_version(client.native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_security_level(client.native_handle(), 0);
    // Returns 1 when at least one listed suite is known to the library.
    ASSERT_EQ(SSL_CTX_set_cipher_list(client.native_handle(), c.suites), 1);
    boost::asio::io_context io;
    beast::ssl_stream<tcp::socket> stream(io, client);
    beast::get_lowest_layer(stream) = Connect(server.Port(), io);
    boost::system::error_code ec;
    stream.handshake(boost::asio::ssl::stream_base::client, ec);
    // Only the two ECDHE suites with AEAD ciphers complete the handshake; the static RSA and
    // non-AEAD suites fail.
    EXPECT_EQ(!ec, c.accepted) << ec.message();
  }
}

}  // namespace
}  // namespace talvero
