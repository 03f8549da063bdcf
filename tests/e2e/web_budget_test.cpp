// The real talvero --monitor (and --service --metrics) under load from clients
// that do not play fair: idle connections that never send a request, and
// signed-in pages that ask for rows without ever reading the answers. The
// operator still gets in, the program's memory stays bounded, and units keep
// their answers. The times and sizes are printed; the bounds asserted are
// generous, for a busy machine and the Debug build.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "e2e/monitor_pages.hpp"

namespace talvero::e2e {
namespace {

// The resident and peak memory of a process, in kB.
std::pair<long, long> Memory(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  long rss = 0;
  long peak = 0;
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      rss = std::stol(line.substr(6));
    } else if (line.starts_with("VmHWM:")) {
      peak = std::stol(line.substr(6));
    }
  }
  return {rss, peak};
}

class WebBudget : public MonitorPages {};

TEST_F(WebBudget, IdleConnectionsAndPagesThatDoNotReadNeitherShutTheOperatorOutNorHoldUnitsBack) {
  StartMonitor();
  ASSERT_FALSE(HasFatalFailure());
  // Enough units that one rows request asks for hundreds of rows.
  for (uint16_t unit = 1; unit <= 400; ++unit) {
    ASSERT_TRUE(TimedPing(unit));
  }
  const long before = Memory(receiver_->Pid()).first;

  // 64 connections that send nothing at all.
  boost::asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(ConnectTo(io, uiPort_));
  }
  Page operatorPage(uiPort_, token_);
  ASSERT_EQ(operatorPage.Read()["type"], "signedIn");
  ASSERT_EQ(operatorPage.ReadUntil("hello")["grid"]["count"], 400);

  // 60 signed-in pages asking for all rows ten times as often as a page is
  // read, reading nothing. (Faster writers would only load this machine.)
  constexpr int kFloodPages = 60;
  std::vector<std::unique_ptr<Page>> flood;
  for (int i = 0; i < kFloodPages; ++i) {
    flood.push_back(std::make_unique<Page>(uiPort_, token_));
  }
  std::atomic<bool> stop{false};
  std::atomic<long> requests{0};
  std::vector<std::thread> writers;
  const std::string rows = json{{"type", "rows"}, {"first", 0}, {"count", 500}}.dump();
  for (auto& page : flood) {
    writers.emplace_back([&, raw = page.get()] {
      beast::error_code ec;
      while (!stop && !ec) {
        raw->ws.write(boost::asio::buffer(rows), ec);
        ++requests;
        std::this_thread::sleep_for(5ms);
      }
    });
  }

  // Meanwhile a unit pings, one answer after the other.
  std::vector<std::chrono::microseconds> times;
  int lost = 0;
  long peak = 0;
  const auto floodEnd = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < floodEnd) {
    if (const auto took = TimedPing(0x0777)) {
      times.push_back(*took);
    } else {
      ++lost;
    }
    peak = std::max(peak, Memory(receiver_->Pid()).first);
    std::this_thread::sleep_for(10ms);
  }
  stop = true;
  for (auto& page : flood) {
    boost::system::error_code ignored;
    page->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  }
  for (auto& writer : writers) {
    writer.join();
  }

  ASSERT_FALSE(times.empty());
  std::sort(times.begin(), times.end());
  const auto at = [&](double share) {
    return times[std::min(times.size() - 1, static_cast<size_t>(share * times.size()))].count();
  };
  std::printf(
      "[ figures  ] %ld rows requests written by %d pages; %zu unit answers: p50 %ld us, p99 %ld "
      "us, max %ld us; %d lost; memory %ld kB before, %ld kB at most during the flood\n",
      requests.load(), kFloodPages, times.size(), at(0.5), at(0.99), times.back().count(), lost,
      before, peak);
  RecordProperty("unit_answer_p99_us", std::to_string(at(0.99)));
  RecordProperty("flood_peak_rss_kb", std::to_string(peak));
  EXPECT_EQ(lost, 0);
  EXPECT_LT(at(0.99), 500'000) << "a unit's answer waited behind the pages";
  // 60 pages at about 1 MB each at most, and the program itself; under the
  // sanitizers also what AddressSanitizer keeps of freed memory (its
  // quarantine, 256 MB at most), which the pages' traffic fills.
#ifdef TALVERO_SANITIZED
  constexpr long kQuarantineKb = 256 * 1024;
#else
  constexpr long kQuarantineKb = 0;
#endif
  EXPECT_LT(peak - before, 300 * 1024 + kQuarantineKb)
      << "the pages that do not read grew the program's memory";

  // The operator's next page still signs in and gets its rows.
  Page next(uiPort_, token_);
  ASSERT_EQ(next.Read()["type"], "signedIn");
  next.ws.write(
      boost::asio::buffer(json{{"type", "rows"}, {"id", 1}, {"first", 0}, {"count", 5}}.dump()));
  const json answer = next.ReadUntil("rows");
  ASSERT_FALSE(answer.is_null());
  EXPECT_EQ(answer["rows"].size(), 5u);
  receiver_->Signal(SIGTERM);
  EXPECT_EQ(receiver_->WaitExit(), 0);
}

TEST_F(WebBudget, IdleConnectionsDoNotShutOutTheMetricsScraper) {
  const uint16_t metricsPort = FreePort();
  const auto service = StartWithMetrics(metricsPort);
  boost::asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 64; ++i) {
    idle.push_back(ConnectTo(io, metricsPort));
  }
  tcp::socket scraper = ConnectTo(io, metricsPort);
  http::request<http::empty_body> request(http::verb::get, "/metrics", 11);
  request.set(http::field::host, "127.0.0.1");
  http::write(scraper, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(scraper, buffer, response);
  EXPECT_EQ(response.result_int(), 200u);
  EXPECT_NE(response.body().find("# TYPE"), std::string::npos);

  // An idle connection is let go after a few seconds.
  std::array<char, 16> byte{};
  boost::system::error_code ec;
  const auto waited = std::chrono::steady_clock::now();
  idle.back().read_some(boost::asio::buffer(byte), ec);
  EXPECT_TRUE(ec);
  EXPECT_LT(std::chrono::steady_clock::now() - waited, 8s);
  service->Signal(SIGTERM);
  EXPECT_EQ(service->WaitExit(), 0);
}

}  // namespace
}  // namespace talvero::e2e
