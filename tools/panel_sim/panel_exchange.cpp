/*
 * Sends one panel message to a receiver and waits for one answer on a private io_context that
 * Exchange runs until nothing is pending. Run arms a deadline, then either connects over TCP or
 * opens a connected UDP socket, writes the message, and reads until CutPanelMessage yields a whole
 * answer. The answer, any failure and the deadline all end in Close, which closes both sockets and
 * cancels the timer so io_.run returns. SendPanelMessage builds the message, runs the exchange,
 * checks the answer and prints an account of it. PanelExitCode and PanelResultJson summarise the
 * result.
 */
#include "panel_sim/panel_exchange.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "base/visible_text.hpp"
#include "common/steady_span.hpp"
#include "common/time_text.hpp"
#include "panel_sim/panel_traffic.hpp"
#include "platform/asio.hpp"
#include "platform/system_clock.hpp"

namespace talvero {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// One exchange on the loop: connect, write, read until one answer or the deadline.
class Exchange {
 public:
  // make_address_v4 throws from this constructor when the host is not a dotted IPv4 address.
  Exchange(const PanelOptions& options, std::string message)
      : options_(options),
        message_(std::move(message)),
        tcp_(io_),
        udp_(io_),
        deadline_(io_),
        target_(asio::ip::make_address_v4(options.run.host), options.run.port) {}

  PanelResult Run() {
    deadline_.expires_after(Span(options_.run.timeoutSeconds));
    deadline_.async_wait([this](const error_code& ec) {
      // A set error code means Close cancelled the timer, and there is nothing to do.
      if (!ec) {
        // Reaching the deadline before the send completed counts as a connection failure. Reaching
        // it afterwards leaves error empty, which SendPanelMessage reports as no answer within the
        // time-out.
        if (result_.sent.empty()) {
          result_.error = "no connection within the time-out";
        }
        Close();
      }
    });
    if (options_.run.transport == UnitTransport::Tcp) {
      tcp_.async_connect(target_, [this](const error_code& ec) {
        if (ec) {
          return Fail(fmt::format("cannot connect to {}:{}: {}", options_.run.host,
                                  options_.run.port, ec.message()));
        }
        asio::async_write(tcp_, asio::buffer(message_),
                          [this](const error_code& wec, size_t) { OnSent(wec); });
      });
    } else {
      error_code ec;
      // UDP has no handshake; connecting fixes the peer, so the send and receive below need no
      // endpoint.
      udp_.open(asio::ip::udp::v4(), ec);
      if (!ec) {
        udp_.connect(asio::ip::udp::endpoint(target_.address(), target_.port()), ec);
      }
      if (ec) {
        Fail(fmt::format("cannot open a UDP socket to {}:{}: {}", options_.run.host,
                         options_.run.port, ec.message()));
      } else {
        udp_.async_send(asio::buffer(message_),
                        [this](const error_code& wec, size_t) { OnSent(wec); });
      }
    }
    io_.run();
    // The result is moved out; an Exchange is only run once, as a temporary.
    return std::move(result_);
  }

 private:
  void OnSent(const error_code& ec) {
    if (ec) {
      return Fail(fmt::format("cannot send: {}", ec.message()));
    }
    // sent is set only after the whole write completed, so an empty sent means nothing went out.
    result_.sent = message_;
    Read();
  }

  void Read() {
    const auto onRead = [this](const error_code& ec, size_t n) {
      // After Close, pending reads complete with an error; this guard keeps that error from
      // overwriting the answer or the deadline outcome.
      if (closed_) {
        return;
      }
      if (ec) {
        // On the connected UDP socket, a refusal reported by the peer host surfaces here as
        // connection_refused; any other error is read as the receiver giving up.
        return Fail(ec == asio::error::connection_refused
                        ? fmt::format("nothing answers on {}:{} (connection refused)",
                                      options_.run.host, options_.run.port)
                        : fmt::format("the receiver closed the connection without an answer ({})",
                                      ec.message()));
      }
      stream_.append(in_.data(), n);
      // A partial message stays in stream_ and the next read appends to it, so answers split
      // across TCP segments are reassembled.
      if (std::optional<std::string> answer = CutPanelMessage(stream_)) {
        result_.answer = std::move(answer);
        return Close();
      }
      Read();
    };
    if (options_.run.transport == UnitTransport::Tcp) {
      tcp_.async_read_some(asio::buffer(in_), onRead);
    } else {
      udp_.async_receive(asio::buffer(in_), onRead);
    }
  }

  void Fail(std::string error) {
    result_.error = std::move(error);
    Close();
  }

  void Close() {
    closed_ = true;
    error_code ignored;
    tcp_.close(ignored);
    udp_.close(ignored);
    // With both sockets closed and the deadline cancelled, io_.run returns once the aborted
    // handlers have run.
    deadline_.cancel();
  }

  const PanelOptions& options_;
  const std::string message_;
  // io_ is declared before the sockets and the timer, which are constructed on it and must be
  // destroyed before it.
  asio::io_context io_;
  asio::ip::tcp::socket tcp_;
  asio::ip::udp::socket udp_;
  asio::steady_timer deadline_;
  asio::ip::tcp::endpoint target_;
  std::string stream_;
  std::array<char, 4096> in_{};
  bool closed_ = false;
  PanelResult result_;
};

std::string TimeText(const std::optional<TDateTime>& moment) {
  // An absent time gives empty text, which the JSON then carries as an empty string.
  return moment ? MomentText(*moment) + " UTC" : "";
}

}  // namespace

PanelResult SendPanelMessage(const PanelOptions& options, std::FILE* out) {
  // Explicit events take precedence; otherwise they are the defaults for the ID and zone.
  const std::string events = options.events.value_or(PanelEvents(options.spec.id, options.zone));
  const std::string message =
      PanelMessage(options.spec, options.sequence, events, UtcClock().Now());
  PanelResult result = Exchange(options, message).Run();
  if (result.answer) {
    result.checked = CheckPanelAnswer(*result.answer, options.spec, options.sequence);
  }
  // Without an output stream the result is returned silently.
  if (!out) {
    return result;
  }
  if (!result.sent.empty()) {
    fmt::print(out, "Sent {}{} ({} b.) to {}:{} over {}: {}\n", options.spec.key ? "*" : "",
               options.spec.id, result.sent.size(), options.run.host, options.run.port,
               options.run.transport == UnitTransport::Tcp ? "TCP" : "UDP",
               VisibleText(result.sent));
  }
  if (result.answer) {
    const PanelAnswer& a = result.checked;
    fmt::print(out, "Answer: {} {}\n", a.id.empty() ? "?" : a.id, VisibleText(*result.answer));
    if (a.kind == PanelAnswerKind::Bad) {
      fmt::print(out, "Wrong answer: {}\n", a.problem);
    } else if (a.kind == PanelAnswerKind::Nak) {
      fmt::print(out, "NAK: the receiver's time is {}\n", TimeText(a.receiverTime));
    } else if (a.kind == PanelAnswerKind::Duh) {
      fmt::print(out, "DUH: the receiver cannot process the message (see its Imp_msg log)\n");
    } else if (a.receiverTime) {
      fmt::print(out, "ACK decrypted: the receiver's time is {}\n", TimeText(a.receiverTime));
    }
  } else if (!result.error.empty()) {
    fmt::print(out, "talvero-unit: {}\n", result.error);
  } else {
    fmt::print(out,
               "No answer within {:g} s (a wrong CRC or length, or a line the receiver could not "
               "keep, get none)\n",
               options.run.timeoutSeconds);
  }
  return result;
}

int PanelExitCode(const PanelResult& result) {
  // A missing answer, NAK, DUH or Bad answer all give 1.
  return result.answer && result.checked.kind == PanelAnswerKind::Ack ? 0 : 1;
}

std::string PanelResultJson(const PanelOptions& options, const PanelResult& result) {
  nlohmann::json json = {
      {"id", (options.spec.key ? "*" : "") + options.spec.id},
      {"account", options.spec.account},
      {"sequence", options.sequence},
      {"sent", VisibleText(result.sent)},
      {"answer", result.answer ? VisibleText(*result.answer) : ""},
      {"answerId", result.checked.id},
      {"result", result.answer          ? std::string(PanelAnswerName(result.checked.kind))
                 : result.error.empty() ? "time-out"
                                        : "failure"},
      {"problem", result.answer ? result.checked.problem : result.error},
      {"receiverTime", TimeText(result.checked.receiverTime)},
  };
  return json.dump();
}

}  // namespace talvero
