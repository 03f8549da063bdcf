/*
 * Sorts process signals into stop, reload and ignored sets on one io_context and passes each to
 * the handler set later. The reload and ignored waits re-arm themselves; a stop that arrives
 * before SetHandlers is remembered and run there.
 */
#include "hosts/common/host_signals.hpp"

#include <fmt/format.h>

#include <csignal>
#include <utility>

namespace talvero {

HostSignals::HostSignals(boost::asio::io_context& io)
    : stop_(io, SIGTERM, SIGINT, SIGQUIT), reload_(io, SIGHUP), ignored_(io) {
  for (const int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGPWR, SIGVTALRM, SIGPROF, SIGIO}) {
    ignored_.add(signal);
  }
  WaitStop();
  WaitReload();
  WaitIgnored();
}

void HostSignals::SetHandlers(Handlers handlers) {
  handlers_ = std::move(handlers);
  // The pending flag is cleared before the handler runs, so a stop caught early is delivered once.
  if (stopPending_ && handlers_.stop) {
    stopPending_ = false;
    handlers_.stop();
  }
}

std::string HostSignals::SignalName(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGHUP:
      return "SIGHUP";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGALRM:
      return "SIGALRM";
    case SIGPWR:
      return "SIGPWR";
    case SIGVTALRM:
      return "SIGVTALRM";
    case SIGPROF:
      return "SIGPROF";
    case SIGIO:
      return "SIGIO";
    default:
      return fmt::format("signal {}", signal);
  }
}

// One stop is enough: the set stays registered, so a second request while
// the first is under way is caught, and does not end the process early.
void HostSignals::WaitStop() {
  stop_.async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) {
      return;
    }
    if (handlers_.stop) {
      handlers_.stop();
    } else {
      stopPending_ = true;
    }
  });
}

void HostSignals::WaitReload() {
  reload_.async_wait([this](const boost::system::error_code& ec, int) {
    if (ec) {
      return;
    }
    // Re-armed before the handler runs, so a signal that arrives during the reload is still
    // caught.
    WaitReload();
    if (handlers_.reload) {
      handlers_.reload();
    }
  });
}

void HostSignals::WaitIgnored() {
  ignored_.async_wait([this](const boost::system::error_code& ec, int signal) {
    if (ec) {
      return;
    }
    WaitIgnored();
    if (handlers_.ignored) {
      handlers_.ignored(SignalName(signal));
    }
  });
}

}  // namespace talvero
