/*
 * Drives many simulated units against one receiver on a single io_context, through the phases
 * Connecting, Sending, Draining and Done. Units report connects, frames, writes and closes through
 * the UnitEvents callbacks. Those callbacks update the shared counters, the number of frames
 * awaited and the ready queue. A recurring sweep handles deadlines, and the duration timer or a
 * signal ends sending. Start must be called before io_context::run. Summary is meant for after run
 * returns, when Finish has closed everything.
 */
#include "unit_sim/load_run.hpp"

#include <algorithm>
#include <csignal>

#include "common/steady_span.hpp"

namespace talvero {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Connections opened at once: enough to fill the receiver quickly, few enough
// not to overflow its listen backlog.
constexpr size_t kConnectsInFlight = 256;

}  // namespace

LoadRun::LoadRun(asio::io_context& io, const UnitOptions& options, LoadTraffic& traffic)
    : options_(options),
      traffic_(traffic),
      address_(asio::ip::make_address_v4(options.host)),
      pacerTimer_(io),
      sweepTimer_(io),
      durationTimer_(io),
      signals_(io, SIGINT, SIGTERM),
      timeout_(Span(options.timeoutSeconds)) {
  units_.reserve(options.units);
  for (size_t i = 0; i < options.units; ++i) {
    // Unit numbers count up from options.unitNr; for panels that is 0, making each number the
    // panel index.
    const auto unitNr = static_cast<uint16_t>(options.unitNr + i);
    if (options.transport == UnitTransport::Tcp) {
      units_.push_back(std::make_unique<TcpSimUnit>(
          io, *this, unitNr, [this](std::string& stream) { return traffic_.Cut(stream); }));
    } else {
      units_.push_back(std::make_unique<UdpSimUnit>(io, *this, unitNr));
    }
    units_.back()->nextFrameID = options.frameID;
  }
  if (options.rate) {
    // At most a tenth of a second of frames is made up after a stall.
    pacer_.emplace(*options.rate, *options.rate / 10);
  }
}

void LoadRun::Start() {
  // On the second signal, or on the first one after sending, Finish runs even if answers are still
  // out.
  signals_.async_wait([this](const error_code& ec, int) {
    if (ec) {
      return;
    }
    if (phase_ == Phase::Connecting || phase_ == Phase::Sending) {
      // The first signal ends sending; the answers still out may arrive.
      EndSending();
      signals_.async_wait([this](const error_code& again, int) {
        if (!again) {
          Finish();
        }
      });
    } else {
      Finish();
    }
  });
  connectStart_ = SteadyClock::now();
  // The sweep starts before the first connect so that connect deadlines are enforced from the
  // beginning.
  Sweep();
  ConnectNext();
}

void LoadRun::ConnectNext() {
  // At most kConnectsInFlight attempts run at once; e.g. with 1000 units, 256 start here and each
  // completion starts the next.
  while (phase_ == Phase::Connecting && connectsInFlight_ < kConnectsInFlight &&
         nextToConnect_ < units_.size()) {
    SimUnit& unit = *units_[nextToConnect_++];
    unit.state = SimUnit::State::Connecting;
    unit.deadline = SteadyClock::now() + timeout_;
    ++connectsInFlight_;
    unit.Connect(address_, options_.port);
  }
  // Sending begins only when every unit has been tried and none is still connecting.
  if (phase_ == Phase::Connecting && connectsInFlight_ == 0 && nextToConnect_ == units_.size()) {
    BeginSending();
  }
}

void LoadRun::ConnectDone() {
  --connectsInFlight_;
  ConnectNext();
}

void LoadRun::OnConnected(SimUnit& unit) {
  // A unit that the sweep already killed for a connect time-out is ignored; the sweep has already
  // decremented connectsInFlight_, so this avoids a second decrement.
  if (unit.state != SimUnit::State::Connecting) {
    return;
  }
  unit.state = SimUnit::State::Ready;
  ++connected_;
  ConnectDone();
}

void LoadRun::OnConnectFailed(SimUnit& unit) {
  if (unit.state != SimUnit::State::Connecting) {
    return;
  }
  ++counters_.connectFailures;
  Kill(unit);
  ConnectDone();
}

void LoadRun::BeginSending() {
  if (phase_ != Phase::Connecting) {
    return;
  }
  phase_ = Phase::Sending;
  sendStart_ = SteadyClock::now();
  // With nothing connected there is nothing to send: the send time is zero and the run finishes at
  // once.
  if (connected_ == 0) {
    sendEnd_ = sendStart_;
    Finish();
    return;
  }
  durationTimer_.expires_after(Span(options_.durationSeconds));
  durationTimer_.async_wait([this](const error_code& ec) {
    if (!ec) {
      EndSending();
    }
  });
  if (pacer_) {
    pacer_->Start(sendStart_);
  }
  for (const auto& unit : units_) {
    if (unit->state == SimUnit::State::Ready) {
      BecomeReady(*unit);
    }
  }
}

void LoadRun::SendFrom(SimUnit& unit) {
  // Next is called before nextFrameID is incremented, so the frame carries the current number.
  std::string frame = traffic_.Next(unit);
  unit.awaiting = true;
  ++unit.nextFrameID;
  ++awaitingCount_;
  ++counters_.sent;
  unit.sentAt = SteadyClock::now();
  // The same deadline field serves the connect time-out and the answer time-out.
  unit.deadline = unit.sentAt + timeout_;
  unit.Send(std::move(frame));
}

void LoadRun::BecomeReady(SimUnit& unit) {
  // A unit still writing, or still awaiting an answer, is made ready again later by OnWritten or
  // by the answer or its time-out.
  if (phase_ != Phase::Sending || unit.state != SimUnit::State::Ready || unit.awaiting ||
      unit.WritePending()) {
    return;
  }
  if (!pacer_) {
    SendFrom(unit);
    return;
  }
  // The queued flag keeps a unit from appearing in ready_ twice.
  if (!unit.queued) {
    unit.queued = true;
    ready_.push_back(&unit);
  }
  TrySend();
}

void LoadRun::TrySend() {
  if (phase_ != Phase::Sending) {
    return;
  }
  size_t available = pacer_->Available(SteadyClock::now());
  while (available > 0 && !ready_.empty()) {
    SimUnit& unit = *ready_.front();
    ready_.pop_front();
    unit.queued = false;
    // The unit may have died, sent, or started a write while it waited in the queue, so it is
    // checked again.
    if (unit.state != SimUnit::State::Ready || unit.awaiting || unit.WritePending()) {
      continue;
    }
    SendFrom(unit);
    pacer_->Take();
    --available;
  }
  // Only one pacer wait is armed at a time; its handler clears the flag before trying again.
  if (!ready_.empty() && !pacerArmed_) {
    pacerArmed_ = true;
    pacerTimer_.expires_after(pacer_->UntilNext());
    pacerTimer_.async_wait([this](const error_code& ec) {
      pacerArmed_ = false;
      if (!ec) {
        TrySend();
      }
    });
  }
}

void LoadRun::OnFrame(SimUnit& unit, std::string_view bytes) {
  const auto now = SteadyClock::now();
  // An answer while nothing is awaited is Stray without being checked.
  const LoadTraffic::Verdict verdict =
      unit.awaiting ? traffic_.Check(unit, bytes) : LoadTraffic::Verdict::Stray;
  if (verdict == LoadTraffic::Verdict::Stray) {
    // Unreadable, or the late answer to a frame that already timed out.
    ++counters_.badAnswers;
    return;
  }
  if (now >= unit.deadline) {
    // Past its time-out, which the sweep had not yet seen.
    ++counters_.timeouts;
    ++counters_.badAnswers;
    StopAwaiting(unit);
    BecomeReady(unit);
    DrainIfDone();
    return;
  }
  switch (verdict) {
    case LoadTraffic::Verdict::Ack:
      ++counters_.acks;
      break;
    case LoadTraffic::Verdict::Nack:
      ++counters_.nacks;
      break;
    case LoadTraffic::Verdict::Refused:
      ++counters_.refusals;
      break;
    case LoadTraffic::Verdict::Unexpected:
    case LoadTraffic::Verdict::Stray:
      ++counters_.badAnswers;
      break;
  }
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - unit.sentAt);
  // Clamped to UINT32_MAX microseconds, about 71 minutes; latency is recorded for every answer
  // that reaches here, DUH and Unexpected included.
  latencies_.push_back(static_cast<uint32_t>(std::min<int64_t>(micros.count(), UINT32_MAX)));
  unit.answered = true;
  StopAwaiting(unit);
  BecomeReady(unit);
  DrainIfDone();
}

void LoadRun::OnWritten(SimUnit& unit) {
  // A unit whose answer came, or timed out, before its frame was all written
  // is ready only now.
  BecomeReady(unit);
}

void LoadRun::OnSendFailed(SimUnit& unit) {
  ++counters_.sendErrors;
  if (options_.transport == UnitTransport::Tcp) {
    // On TCP a failed write kills the connection, and a frame still awaited counts as lost.
    if (unit.awaiting) {
      ++counters_.lost;
    }
    ++counters_.disconnects;
    Kill(unit);
    DrainIfDone();
  }
  // On UDP the frame waits on: it times out, so a missing receiver is not
  // flooded.
}

void LoadRun::OnClosed(SimUnit& unit) {
  // Only a Ready unit counts as a disconnect; closes of units that are connecting or already dead
  // are ignored.
  if (unit.state != SimUnit::State::Ready) {
    return;
  }
  ++counters_.disconnects;
  if (unit.awaiting) {
    ++counters_.lost;
  }
  Kill(unit);
  DrainIfDone();
}

void LoadRun::StopAwaiting(SimUnit& unit) {
  if (unit.awaiting) {
    unit.awaiting = false;
    --awaitingCount_;
  }
}

void LoadRun::Kill(SimUnit& unit) {
  // Awaiting is cleared before the unit dies so that awaitingCount_ stays equal to the units
  // really waiting.
  StopAwaiting(unit);
  unit.state = SimUnit::State::Dead;
  unit.Close();
}

void LoadRun::Sweep() {
  if (phase_ == Phase::Done) {
    return;
  }
  const auto now = SteadyClock::now();
  for (const auto& unit : units_) {
    if (unit->state == SimUnit::State::Connecting && now >= unit->deadline) {
      ++counters_.connectFailures;
      Kill(*unit);
      // The connect slot is freed here rather than in ConnectDone, which OnConnectFailed skips for
      // a unit that is no longer Connecting.
      --connectsInFlight_;
    } else if (unit->awaiting && now >= unit->deadline) {
      ++counters_.timeouts;
      StopAwaiting(*unit);
      BecomeReady(*unit);
    }
  }
  // Time-outs may have freed connect slots or ended the last awaited frame, so connecting and
  // draining move on here.
  ConnectNext();
  DrainIfDone();
  if (phase_ == Phase::Done) {
    return;
  }
  // A quarter of the time-out, kept between 1 and 50 ms; e.g. 3 s gives 50 ms and 2 ms gives 1 ms.
  const auto period = std::clamp<SteadyClock::duration>(timeout_ / 4, std::chrono::milliseconds(1),
                                                        std::chrono::milliseconds(50));
  sweepTimer_.expires_after(period);
  sweepTimer_.async_wait([this](const error_code& ec) {
    if (!ec) {
      Sweep();
    }
  });
}

void LoadRun::EndSending() {
  // sendEnd_ is set right after, so the send time is about zero, and connectSeconds runs until the
  // stop.
  if (phase_ == Phase::Connecting) {
    // Stopped before every unit was connected: send nothing.
    sendStart_ = SteadyClock::now();
  }
  if (phase_ != Phase::Connecting && phase_ != Phase::Sending) {
    return;
  }
  phase_ = Phase::Draining;
  sendEnd_ = SteadyClock::now();
  durationTimer_.cancel();
  pacerTimer_.cancel();
  // If no frame is awaited, the run finishes immediately; otherwise the last answer or the sweep
  // finishes it.
  DrainIfDone();
}

void LoadRun::DrainIfDone() {
  if (phase_ == Phase::Draining && awaitingCount_ == 0) {
    Finish();
  }
}

void LoadRun::Finish() {
  if (phase_ == Phase::Done) {
    return;
  }
  // When draining, sendEnd_ was already set at the end of sending, so the drain time is not
  // counted as sending.
  if (phase_ != Phase::Draining) {
    sendEnd_ = SteadyClock::now();
  }
  phase_ = Phase::Done;
  for (const auto& unit : units_) {
    if (unit->awaiting) {
      // Frames still out at the end count as time-outs.
      ++counters_.timeouts;
      StopAwaiting(*unit);
    }
    if (unit->state == SimUnit::State::Ready) {
      ++heldAtEnd_;
    }
    unit->Close();
  }
  pacerTimer_.cancel();
  sweepTimer_.cancel();
  durationTimer_.cancel();
  // With every timer and the signal wait cancelled and every unit closed, io_context::run can
  // return.
  signals_.cancel();
}

LoadSummary LoadRun::Summary() {
  LoadSetup setup;
  setup.units = units_.size();
  setup.transport = options_.transport == UnitTransport::Tcp ? "tcp" : "udp";
  setup.frame = traffic_.Name();
  setup.rate = options_.rate.value_or(0);
  setup.durationSeconds = options_.durationSeconds;
  setup.encrypted = traffic_.Encrypted();
  // The send time runs from the start of sending to its end, excluding the drain.
  LoadSummary out = MakeLoadSummary(setup, counters_, latencies_, Seconds(sendEnd_ - sendStart_));
  out.connected = connected_;
  out.heldAtEnd = heldAtEnd_;
  out.unitsAnswered = static_cast<size_t>(
      std::count_if(units_.begin(), units_.end(), [](const auto& unit) { return unit->answered; }));
  // The connect time runs from Start until sending began, or until an early stop.
  out.connectSeconds = Seconds(sendStart_ - connectStart_);
  return out;
}

}  // namespace talvero
