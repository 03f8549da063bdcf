/*
 * Keeps the monitor's counters, tab indicators and three log views, taking the engine's observer
 * calls and handing each change to the listener when one is set. Log lines are posted to the event
 * thread before they are stored, because they can arrive from the writer's thread; the other calls
 * act at once.
 */
#include "hosts/monitor/monitor_state.hpp"

#include <utility>

#include "hosts/monitor/line_kind.hpp"

namespace talvero {

// These are the channel names as the log writes them; any other channel has no view, so its lines
// and blinks are dropped.
std::optional<ViewChannel> ViewOfChannel(std::string_view channel) {
  if (channel == "All msg") {
    return ViewChannel::AllMsg;
  }
  if (channel == "Imp_msg") {
    return ViewChannel::ImpMsg;
  }
  if (channel == "Errors") {
    return ViewChannel::Errors;
  }
  return std::nullopt;
}

MonitorState::MonitorState(std::function<void(std::function<void()>)> post)
    : post_(std::move(post)) {}

void MonitorState::PlaySnd(int index) {
  if (listener_ != nullptr) {
    listener_->OnSound(index);
  }
}

void MonitorState::CountUp(Counter counter) {
  // The listener gets the count as it stands after the increment.
  const int64_t value = ++counts_[static_cast<size_t>(counter)];
  if (listener_ != nullptr) {
    listener_->OnCounter(counter, value);
  }
}

void MonitorState::ChannelLine(std::string_view channel, std::string_view line, bool blankBefore) {
  const std::optional<ViewChannel> view = ViewOfChannel(channel);
  if (!view) {
    return;
  }
  // The line is copied into the task because the string_view need not outlive this call.
  post_([this, view = *view, text = std::string(line), blankBefore]() mutable {
    AddLine(view, text, blankBefore, false);
    // Communication troubles and their restores are written to "All msg"
    // only; the "Imp Msg" view shows them beside its own lines, marked as
    // borrowed, and its file stays as it is.
    if (view == ViewChannel::AllMsg && IsCommTroubleOrRestore(text)) {
      AddLine(ViewChannel::ImpMsg, text, blankBefore, true);
    }
  });
}

void MonitorState::AddLine(ViewChannel channel, const std::string& line, bool blankBefore,
                           bool borrowed) {
  LogView& view = views_[static_cast<size_t>(channel)];
  view.Append(line, blankBefore, borrowed);
  if (listener_ != nullptr) {
    listener_->OnLine(channel, view.EndIndex(), line, blankBefore, borrowed);
  }
}

void MonitorState::IndicatorBlink(std::string_view channel) {
  const std::optional<ViewChannel> view = ViewOfChannel(channel);
  // "All msg" has no indicator, so blinks on it are ignored.
  if (!view || *view == ViewChannel::AllMsg) {
    return;
  }
  bool& blinking = blinking_[static_cast<size_t>(*view)];
  // Only the change from resting to blinking is reported, so repeated blinks send one message;
  // ShowTab likewise reports only a real stop.
  if (!blinking) {
    blinking = true;
    if (listener_ != nullptr) {
      listener_->OnIndicator(*view, true);
    }
  }
}

void MonitorState::ShowTab(ViewChannel channel) {
  bool& blinking = blinking_[static_cast<size_t>(channel)];
  if (blinking) {
    blinking = false;
    if (listener_ != nullptr) {
      listener_->OnIndicator(channel, false);
    }
  }
}

void MonitorState::UnitChanged(uint16_t unit) {
  if (listener_ != nullptr) {
    listener_->OnUnitChanged(unit);
  }
}

bool MonitorState::AutoClearAllMsg() {
  return views_[static_cast<size_t>(ViewChannel::AllMsg)].AutoClear();
}

}  // namespace talvero
