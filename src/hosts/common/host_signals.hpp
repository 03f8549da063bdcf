#pragma once

#include <functional>
#include <string>

#include "platform/asio.hpp"

namespace talvero {

// The signals an administrator's tools send a receiver, each handled on the
// event loop, so that none ends it without its closing lines:
//   SIGTERM, SIGINT, SIGQUIT   the orderly stop
//   SIGHUP                     reload (systemctl reload, logrotate, a closed terminal)
//   SIGUSR1, SIGUSR2, SIGALRM, SIGPWR, SIGVTALRM, SIGPROF, SIGIO
//                              noted, and otherwise ignored
// They are caught from construction on; a stop that comes before the handlers
// are set is kept for them.
class HostSignals {
 public:
  struct Handlers {
    std::function<void()> stop;
    std::function<void()> reload;
    // Told the name of a signal that was ignored.
    std::function<void(const std::string&)> ignored;
  };

  explicit HostSignals(boost::asio::io_context& io);
  void SetHandlers(Handlers handlers);

  // The signal's name ("SIGHUP"), or "signal N" for one without a name here.
  static std::string SignalName(int signal);

 private:
  void WaitStop();
  void WaitReload();
  void WaitIgnored();

  Handlers handlers_;
  bool stopPending_ = false;
  boost::asio::signal_set stop_;
  boost::asio::signal_set reload_;
  boost::asio::signal_set ignored_;
};

}  // namespace talvero
