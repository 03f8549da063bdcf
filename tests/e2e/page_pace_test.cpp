// The real talvero --monitor (and --service --metrics) against peers that
// connect, handshake and ask faster than any browser: a TLS handshake flood,
// a churn of connections, pipelined requests and a scrape flood. Each is held
// to its pace, the operator from another address still gets in, and the units
// are answered throughout. Counts are asserted with room for a slow machine;
// the latency of the units' answers during a handshake flood is measured by
// bench/run.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <thread>

#include "e2e/monitor_pages.hpp"
#include "platform/beast_ssl.hpp"

namespace talvero::e2e {
namespace {

namespace ssl = boost::asio::ssl;

// Runs body on threads until stop is set; answers how often it returned true.
class Flood {
 public:
  Flood(int threads, std::function<bool(std::atomic<bool>& stop)> body) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, body] {
        while (!stop_) {
          if (body(stop_)) {
            ++done_;
          }
        }
      });
    }
  }
  ~Flood() { Stop(); }
  long Stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) {
        thread.join();
      }
    }
    return done_;
  }
  long Done() const { return done_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> done_{0};
  std::vector<std::thread> threads_;
};

class PagePace : public MonitorPages {
 protected:
  // A self-signed certificate for 127.0.0.1, made by the openssl command.
  std::vector<std::string> TlsOptions() {
    const auto cert = (Home().parent_path() / "cert.pem").string();
    const auto key = (Home().parent_path() / "key.pem").string();
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout " + key +
        " -out " + cert + " 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return {"--ui-cert", cert, "--ui-key", key};
  }

  // One TLS connection from that address: handshake, then GET / when asked;
  // whether it all succeeded.
  bool Https(const std::string& from, bool get) {
    try {
      return TryHttps(from, get);
    } catch (const std::exception& e) {
      return false;
    }
  }

  bool TryHttps(const std::string& from, bool get) {
    boost::asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    context.set_verify_mode(ssl::verify_none);
    beast::error_code ec;
    ssl::stream<tcp::socket> stream(ConnectTo(io, uiPort_, from), context);
    stream.handshake(ssl::stream_base::client, ec);
    if (ec || !get) {
      return !ec;
    }
    http::request<http::empty_body> request(http::verb::get, "/", 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(uiPort_));
    http::write(stream, request, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response, ec);
    return !ec && response.result_int() == 200;
  }
};

TEST_F(PagePace, AHandshakeFloodIsPacedWhileTheOperatorAndTheUnitsAreServed) {
  StartMonitor(TlsOptions());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(Https("127.0.0.1", true)) << ReadFile(Output());

  Flood flood(4, [&](std::atomic<bool>&) { return Https("127.0.0.1", false); });
  std::this_thread::sleep_for(1s);  // past the burst
  const long before = flood.Done();
  int lost = 0;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    lost += TimedPing(0x0777) ? 0 : 1;
    std::this_thread::sleep_for(20ms);
  }
  const long during = flood.Done() - before;
  // The operator's page, from another address, during the flood.
  const auto asked = std::chrono::steady_clock::now();
  const bool operatorServed = Https("127.0.0.2", true);
  const auto took = std::chrono::steady_clock::now() - asked;
  flood.Stop();
  std::printf(
      "[ figures  ] %ld handshakes from one address in 3 s; the operator's page took %ld ms\n",
      during,
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  // Ten a second from one address (and what a slow turn lets through).
  EXPECT_LE(during, 45);
  EXPECT_GE(during, 10);
  EXPECT_TRUE(operatorServed);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(lost, 0);
  receiver_->Signal(SIGTERM);
  EXPECT_EQ(receiver_->WaitExit(), 0);
}

// A peer on another address opens connections without end, each pushing out
// an older one; the operator's pages, from their own address, all sign in,
// though each takes a browser's while to do so.
TEST_F(PagePace, ConnectionChurnFromOneAddressDoesNotKeepTheOperatorOut) {
  StartMonitor();
  ASSERT_FALSE(HasFatalFailure());
  Flood churn(2, [&](std::atomic<bool>& stop) {
    boost::asio::io_context io;
    std::deque<tcp::socket> open;
    beast::error_code ec;
    while (!stop) {
      open.push_back(ConnectTo(io, uiPort_, "127.0.0.3"));
      if (open.size() > 32) {
        open.front().close(ec);
        open.pop_front();
      }
    }
    return true;
  });
  std::this_thread::sleep_for(300ms);
  int signedIn = 0;
  constexpr int kSignIns = 20;
  for (int i = 0; i < kSignIns; ++i) {
    try {
      Page page(uiPort_, token_, 50ms);
      signedIn += page.Read()["type"] == "signedIn" ? 1 : 0;
    } catch (const std::exception&) {
      // Pushed out before it signed in: counted as a failure.
    }
  }
  churn.Stop();
  EXPECT_EQ(signedIn, kSignIns);
  receiver_->Signal(SIGTERM);
  EXPECT_EQ(receiver_->WaitExit(), 0);
}

// Requests sent all at once on one connection are answered at the
// connection's pace: a burst, then twenty a second.
TEST_F(PagePace, PipelinedRequestsAreAnsweredAtTheConnectionsPace) {
  StartMonitor();
  ASSERT_FALSE(HasFatalFailure());
  boost::asio::io_context io;
  tcp::socket socket = ConnectTo(io, uiPort_);
  const std::string request =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(uiPort_) + "\r\n\r\n";
  std::string requests;
  for (int i = 0; i < 200; ++i) {
    requests += request;
  }
  boost::asio::write(socket, boost::asio::buffer(requests));
  const int answered = AnswersWithin(socket, 1500ms);
  std::printf("[ figures  ] %d of 200 pipelined requests answered in 1.5 s\n", answered);
  EXPECT_GE(answered, 20);
  EXPECT_LE(answered, 60);
  receiver_->Signal(SIGTERM);
  EXPECT_EQ(receiver_->WaitExit(), 0);
}

TEST_F(PagePace, ScrapesFromOneAddressAreAnsweredAtItsPace) {
  const uint16_t metricsPort = FreePort();
  const auto service = StartWithMetrics(metricsPort);
  boost::asio::io_context io;
  tcp::socket scraper = ConnectTo(io, metricsPort);
  http::request<http::empty_body> request(http::verb::get, "/metrics", 11);
  request.set(http::field::host, "127.0.0.1");
  const int answered = AnswersWithin(scraper, 2000ms, [&] { http::write(scraper, request); });
  std::printf("[ figures  ] %d scrapes answered in 2 s\n", answered);
  // A burst of five, then five a second.
  EXPECT_GE(answered, 8);
  EXPECT_LE(answered, 20);
  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
