#pragma once

#include <chrono>
#include <functional>

#include "base/timer.hpp"

namespace boost::asio {
class io_context;
}

namespace talvero {

// Timers on the host's event loop (one io_context, one thread).
class AsioTimerFactory final : public TimerFactory {
 public:
  explicit AsioTimerFactory(boost::asio::io_context& io) : io_(io) {}
  std::unique_ptr<Timer> MakeTimer(TimerKind kind, std::function<void()> onTick) override;

 private:
  boost::asio::io_context& io_;
};

// A task run on the event loop after a delay (at once, behind what is ready,
// for none): how the web and metrics servers schedule their paced work.
using DelayedPost = std::function<void(std::chrono::steady_clock::duration, std::function<void()>)>;
DelayedPost PostAfterDelay(boost::asio::io_context& io);

}  // namespace talvero
