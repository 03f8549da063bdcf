/*
 * Holds the loop, clock, timers and web server that a page-hosted program runs on. OpenWeb builds
 * the server from the --ui options, Show starts it and opens the page, and End stops it. OpenWeb
 * must come first, because Show and End use web.
 */
#include "hosts/monitor/page_process.hpp"

#include <chrono>
#include <cstdio>

#include "hosts/monitor/browser_opener.hpp"
#include "hosts/monitor/monitor_window.hpp"
#include "log/exe_folder.hpp"

namespace talvero {
namespace {

// What the pages get to hear "closed" before the loop ends.
constexpr std::chrono::milliseconds kGoodbyeTime{500};

}  // namespace

PageProcess::PageProcess(const CommandLine& line) : line(line) {}

WebServer& PageProcess::OpenWeb() {
  WebServerOptions options{line.uiHost, line.uiPort, {}, std::nullopt};
  // A certificate turns on TLS with its key file; without one the server runs plain.
  if (!line.uiCertificate.empty()) {
    options.tls = WebTlsFiles{line.uiCertificate, line.uiPrivateKey};
  }
  web = std::make_unique<WebServer>(io, options, log);
  ServeHelpFiles(*web);
  return *web;
}

void PageProcess::Show() {
  web->Start();
  std::printf("%s\n", web->PageAddress().c_str());
  std::fflush(stdout);
  if (const auto opener = WriteOpenerPage(ExeFolder(), web->PageAddress())) {
    OpenInBrowser(*opener);
  }
}

void PageProcess::End() {
  web->Stop();
  // The loop stops half a second later, whatever the wait's error code, so the closing messages
  // can go out first.
  goodbye_.expires_after(kGoodbyeTime);
  goodbye_.async_wait([this](const boost::system::error_code&) { io.stop(); });
}

}  // namespace talvero
