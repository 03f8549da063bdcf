#pragma once

// The real talvero --monitor and clients of its pages: a page's channel signed
// in with the printed token, and a unit's timed ping beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/service_fixture.hpp"
#include "platform/beast.hpp"

namespace talvero::e2e {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using boost::asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// A connection to 127.0.0.1:port from the given loopback address (any
// 127.x.x.x is this machine: a second address stands for another peer).
// Reads HTTP answers on the socket for that long, asking for each first when
// ask is given; how many came, each of them 200 OK.
inline int AnswersWithin(tcp::socket& socket, std::chrono::milliseconds span,
                         const std::function<void()>& ask = {}) {
  beast::flat_buffer buffer;
  int answered = 0;
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    if (ask) {
      ask();
    }
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    ++answered;
  }
  return answered;
}

inline tcp::socket ConnectTo(boost::asio::io_context& io, uint16_t port,
                             const std::string& from = "127.0.0.1") {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  socket.bind({boost::asio::ip::make_address(from), 0});
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  return socket;
}

// A page of the monitor: its channel, signed in with the printed token.
struct Page {
  // think: how long the page takes between opening its channel and signing
  // in (a browser runs its scripts meanwhile).
  Page(uint16_t uiPort, const std::string& token, std::chrono::milliseconds think = 0ms)
      : ws(ConnectTo(io, uiPort)) {
    const std::string host = "127.0.0.1:" + std::to_string(uiPort);
    ws.set_option(websocket::stream_base::decorator([host](websocket::request_type& request) {
      request.set(http::field::origin, "http://" + host);
    }));
    ws.handshake(host, "/ws");
    std::this_thread::sleep_for(think);
    ws.write(boost::asio::buffer(json{{"type", "signIn"}, {"token", token}}.dump()));
  }
  json Read() {
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  // Reads until a message of that type comes; null when the channel ends first.
  json ReadUntil(const std::string& type) {
    beast::error_code ec;
    while (!ec) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (!ec) {
        json message = json::parse(beast::buffers_to_string(buffer.data()));
        if (message["type"] == type) {
          return message;
        }
      }
    }
    return nullptr;
  }

  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws;
};

class MonitorPages : public ServiceHost {
 protected:
  // Starts the monitor and reads the token it printed.
  void StartMonitor(const std::vector<std::string>& extraOptions = {}) {
    UseSettings();
    std::vector<std::string> options{"--monitor",
                                     "--home",
                                     Home().string(),
                                     "--dev-dir",
                                     DevDir().string(),
                                     "--ui",
                                     "127.0.0.1:" + std::to_string(uiPort_)};
    options.insert(options.end(), extraOptions.begin(), extraOptions.end());
    receiver_ = std::make_unique<Receiver>(options, Output());
    std::smatch found;
    ASSERT_TRUE(WaitUntil([&] {
      const std::string output = ReadFile(Output());
      if (std::regex_search(output, found, std::regex("#token=([0-9a-f]{64})"))) {
        token_ = found[1];
        return true;
      }
      return false;
    }));
    // The units' port is open once a ping is answered.
    ASSERT_TRUE(WaitUntil([&] { return TimedPing(1).has_value(); }, 10s));
  }

  // One unit's ping over UDP: how long its answer took, or nothing.
  std::optional<std::chrono::microseconds> TimedPing(uint16_t unit) const {
    UnitSocket socket(UnitSocket::Kind::Udp, port_);
    const auto sent = std::chrono::steady_clock::now();
    socket.Send(Frame(35, 1, unit, ""));
    if (!socket.Receive()) {
      return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 sent);
  }

  // The service host with its metrics served on metricsPort, once it listens.
  std::unique_ptr<Receiver> StartWithMetrics(uint16_t metricsPort) {
    UseSettings();
    auto service = std::make_unique<Receiver>(
        std::vector<std::string>{"--service", "--home", Home().string(), "--dev-dir",
                                 DevDir().string(), "--metrics",
                                 "127.0.0.1:" + std::to_string(metricsPort)},
        Output());
    EXPECT_TRUE(WaitUntil([&] { return ListeningOnBoth(); }));
    return service;
  }

  uint16_t uiPort_ = FreePort();
  std::string token_;
  std::unique_ptr<Receiver> receiver_;
};

}  // namespace talvero::e2e
