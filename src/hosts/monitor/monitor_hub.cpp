/*
 * Serves the monitor's web pages. Each open page gets a Page record holding its filtered rows,
 * sort order and pending dialogs, and its JSON requests are dispatched by their "type". Changes
 * reported by the engine and MonitorState (log lines, counters, units, panel accounts) are
 * collected in pending fields and sent together when the one-shot push timer fires, so a burst of
 * changes becomes one batch. Periodic timers clear the All Msg view, refresh the status strip and
 * re-sort pages marked stale. The constructor registers the hub as listener of the state and of
 * the heard panels, and the destructor removes both registrations.
 */
#include "hosts/monitor/monitor_hub.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "engine/date_time_text.hpp"
#include "hosts/common/grid_menu.hpp"
#include "hosts/common/help_files.hpp"
#include "hosts/common/receiver_health.hpp"
#include "hosts/monitor/close_question.hpp"
#include "hosts/monitor/command_subject.hpp"
#include "hosts/monitor/grid_rows.hpp"
#include "hosts/monitor/line_kind.hpp"
#include "hosts/monitor/monitor_json.hpp"
#include "hosts/monitor/panel_rows.hpp"
#include "protocol/unit_id.hpp"
#include "store/pg_store.hpp"

namespace talvero {
namespace {

using nlohmann::json;

// What a page opening is given of each log view: its newest lines.
constexpr size_t kHelloLines = 2000;

// The names match the keys of the hello's "views" object. The final return covers a value outside
// the enum.
std::string_view ChannelName(ViewChannel channel) {
  switch (channel) {
    case ViewChannel::AllMsg:
      return "all";
    case ViewChannel::ImpMsg:
      return "imp";
    case ViewChannel::Errors:
      return "errors";
  }
  return "all";
}

// What a line of a view reports; every line of "Errors" is a fault.
std::string_view KindOf(ViewChannel channel, std::string_view line) {
  return LineKindName(channel == ViewChannel::Errors ? LineKind::Fault : LineKindOf(line));
}

// The view's newest lines, with the kind of each ("kinds") and the positions
// of the borrowed ones ("borrowed"). The empty line in front of a separated
// line takes that line's kind, so that a filter hides the two together.
json ViewJson(ViewChannel channel, const LogView& view, size_t most) {
  const auto& lines = view.Lines();
  // skip is the number of old lines left out; for example, 2500 lines with most 2000 gives skip
  // 500, and line i goes to position i - 500 in the reply.
  const size_t skip = lines.size() > most ? lines.size() - most : 0;
  std::vector<std::string_view> kinds(lines.size() - skip, LineKindName(LineKind::Routine));
  json borrowed = json::array();
  // Walks from newest to oldest so that an empty line can copy the kind already set for the line
  // after it. An empty last line keeps Routine.
  for (size_t i = lines.size(); i-- > skip;) {
    const size_t at = i - skip;
    if (!lines[i].empty()) {
      kinds[at] = KindOf(channel, lines[i]);
    } else if (at + 1 < kinds.size()) {
      kinds[at] = kinds[at + 1];
    }
  }
  for (size_t i = skip; i < lines.size(); ++i) {
    // Borrowed positions use the same shift as kinds, relative to the first line sent.
    if (view.Borrowed()[i]) {
      borrowed.push_back(i - skip);
    }
  }
  // end is the view's running index past its last line, which a page uses to ask only for what
  // comes later.
  return {{"end", view.EndIndex()},
          {"lines", json(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(skip),
                                                  lines.end()))},
          {"kinds", json(kinds)},
          {"borrowed", std::move(borrowed)}};
}

json CountersJson(const MonitorState& state) {
  return {{"receiveMsg", state.Count(Counter::ReceiveMsg)},
          {"sendCmd", state.Count(Counter::SendCmd)},
          {"sendToMs", state.Count(Counter::SendToMs)}};
}

// The value of a key when it has that type; nothing otherwise.
template <class T>
std::optional<T> Field(const json& request, std::string_view key) {
  const auto it = request.find(key);
  if (it == request.end()) {
    return std::nullopt;
  }
  // Only the exact JSON type counts: a number sent as a string, or a fraction for an integer key,
  // gives nullopt, and callers then fall back to their value_or default.
  if constexpr (std::is_same_v<T, bool>) {
    return it->is_boolean() ? std::optional<T>(it->get<bool>()) : std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return it->is_string() ? std::optional<T>(it->get<std::string>()) : std::nullopt;
  } else {
    return it->is_number_integer() ? std::optional<T>(it->get<T>()) : std::nullopt;
  }
}

// The unit of the first row, -1 for an empty list: a page whose grid had no
// current row makes it current.
int64_t FirstUnit(const std::vector<uint16_t>& rows) {
  return rows.empty() ? -1 : rows.front();
}

// Where a unit stands in a page's rows, -1 when it has no row there. Rows in
// unit order are searched by halves, sorted ones from the start.
int64_t RowIndexOf(const std::vector<uint16_t>& rows, bool unitOrder, int64_t unit) {
  // Units outside 0 to kUnitCount-1 give -1 at once, before the cast to uint16_t could wrap them
  // onto another unit.
  if (unit < 0 || unit >= static_cast<int64_t>(kUnitCount)) {
    return -1;
  }
  // lower_bound relies on the rows being ascending in unit order; any other order uses a linear
  // find.
  const auto it = unitOrder
                      ? std::lower_bound(rows.begin(), rows.end(), static_cast<uint16_t>(unit))
                      : std::find(rows.begin(), rows.end(), static_cast<uint16_t>(unit));
  // lower_bound stops at the next larger unit when the unit is absent, hence the equality check;
  // for example, rows {3,7,9} and unit 8 stop at 9 and give -1.
  return it != rows.end() && *it == unit ? it - rows.begin() : -1;
}

json SortJson(GridOrder order) {
  return {{"by", GridSortName(order.by)}, {"descending", order.descending}};
}

}  // namespace

MonitorHub::MonitorHub(ReceiverEngine& engine, MonitorState& state, PageOutlet& outlet,
                       TimerFactory& timers, const Clock& clock,
                       std::vector<std::string> serialPorts, std::function<void()> close)
    : engine_(engine),
      state_(state),
      outlet_(outlet),
      timers_(timers),
      clock_(clock),
      serialPorts_(std::move(serialPorts)),
      close_(std::move(close)),
      rowShown_(kUnitCount) {
  // rowShown_ records which units were in use at start-up, the baseline PushGridChanges compares
  // each changed unit against.
  for (size_t unit = 0; unit < kUnitCount; ++unit) {
    rowShown_[unit] = engine_.Tables().UnitTable[unit].Active != 0;
  }
  // One push timer carries every kind of change. SchedulePush starts it only when idle, so changes
  // within kPushPeriod share one batch.
  push_ = timers_.MakeTimer(TimerKind::OneShot, [this] { Push(); });
  autoClear_ = timers_.MakeTimer(TimerKind::Periodic, [this] {
    // When the state reports a clearing, every page is sent the whole All Msg view again as
    // viewCleared, replacing the lines it held.
    if (state_.AutoClearAllMsg()) {
      Broadcast(
          {{"type", "viewCleared"},
           {"channel", "all"},
           {"view", ViewJson(ViewChannel::AllMsg, state_.View(ViewChannel::AllMsg), kHelloLines)}});
    }
  });
  autoClear_->Start(kAutoClearPeriod);
  // Computes status_ once before the first tick, so a page that opens early finds a status in its
  // hello.
  UpdateStatus();
  statusTick_ = timers_.MakeTimer(TimerKind::Periodic, [this] {
    UpdateStatus();
    ResortStale();
  });
  statusTick_->Start(kStatusPeriod);
  state_.SetListener(this);
  // Pages fetch the panels' rows whole at first: earlier changes are in them.
  engine_.HeardPanels().TakeChanges();
  // The listener only sets a flag; the changed accounts are taken from HeardPanels when the push
  // runs.
  engine_.HeardPanels().SetChangeListener([this] {
    panelsChanged_ = true;
    SchedulePush();
  });
}

void MonitorHub::UpdateStatus() {
  // Broadcasts only when the strip's JSON differs from the last one sent, so an unchanged status
  // sends nothing on a tick.
  json status = strip_.Update(ReadReceiverHealth(engine_, clock_, "", "Log"), clock_.Now());
  if (status != status_) {
    status_ = std::move(status);
    Broadcast(status_);
  }
}

MonitorHub::~MonitorHub() {
  state_.SetListener(nullptr);
  engine_.HeardPanels().SetChangeListener(nullptr);
}

void MonitorHub::Open(PageId page) {
  // operator[] creates the page's record. An Open for an id already present replaces its rows and
  // filter timer but keeps its other fields.
  Page& state = pages_[page];
  state.rows = FilteredUnits(engine_.Tables(), "");
  // The timer captures the page id rather than the record and looks it up again, so it does
  // nothing once the page has closed.
  state.filterTimer = timers_.MakeTimer(TimerKind::OneShot, [this, page] {
    const auto it = pages_.find(page);
    if (it != pages_.end()) {
      it->second.rows = FilteredUnits(engine_.Tables(), it->second.filter);
      // Refilters, re-sorts and sends reset, so the page fetches its rows again from the start.
      Resort(it->second);
      Send(page, {{"type", "grid"},
                  {"count", it->second.rows.size()},
                  {"firstUnit", FirstUnit(it->second.Shown())},
                  {"reset", true}});
    }
  });
  Send(page, Hello(state));
}

void MonitorHub::Closed(PageId page) {
  // Erasing the record drops the page's dialogs, filter and sort. Later messages from this id are
  // ignored by Message.
  pages_.erase(page);
}

void MonitorHub::Message(PageId page, const json& request) {
  // Requests from a page that never opened, or has closed, are dropped without an answer.
  const auto it = pages_.find(page);
  if (it == pages_.end()) {
    return;
  }
  // The type must be a string before Handle reads it with get<std::string>.
  if (!request.is_object() || !request.contains("type") || !request["type"].is_string()) {
    Send(page, {{"type", "error"}, {"error", "not a request"}});
    return;
  }
  // An exception from any handler becomes an error reply, tied to the request through WithReq.
  try {
    Handle(page, it->second, request);
  } catch (const std::exception& e) {
    Send(page, WithReq({{"type", "error"}, {"error", e.what()}}, request));
  }
}

void MonitorHub::Handle(PageId page, Page& state, const json& request) {
  const std::string op = request["type"].get<std::string>();
  if (op == "rows") {
    Send(page, WithReq(Rows(state, request), request));
  } else if (op == "panels") {
    Send(page, WithReq(PanelRows(state, request), request));
  } else if (op == "filter") {
    Filter(page, state, Field<std::string>(request, "text").value_or(""));
  } else if (op == "sort") {
    Sort(page, state, request);
  } else if (op == "command") {
    Command(page, state, request);
  } else if (op == "answer") {
    Answer(page, state, request);
  } else if (op == "cmdList") {
    // Every request that acts on a unit names it; one that names none, or a
    // unit not in use, acts on nothing.
    const int64_t unit = Field<int64_t>(request, "unit").value_or(-1);
    std::vector<std::string> names = engine_.Commands().CmdBufferNames(unit);
    Send(page, WithReq({{"type", "cmdList"},
                        {"unit", unit},
                        {"subject", names.empty() ? "" : UnitSubject(engine_.Tables(), unit)},
                        {"names", std::move(names)}},
                       request));
  } else if (op == "clearCmd") {
    engine_.Commands().ClearCmdBuffer(Field<int64_t>(request, "unit").value_or(-1));
  } else if (op == "commTr") {
    const int64_t unit = Field<int64_t>(request, "unit").value_or(-1);
    const int64_t level = Field<int64_t>(request, "level").value_or(0);
    const int64_t value = Field<int64_t>(request, "value").value_or(-1);
    // Each field is range-checked before narrowing: unit below kUnitCount, level 1 to 3, value 0
    // to 0xFFFF. The grid hears of the unit only when EditCommTrLimit accepts the edit.
    if (unit >= 0 && unit < static_cast<int64_t>(kUnitCount) && level >= 1 && level <= 3 &&
        value >= 0 && value <= 0xFFFF &&
        engine_.EditCommTrLimit(static_cast<uint16_t>(unit), static_cast<int>(level),
                                static_cast<int32_t>(value))) {
      OnUnitChanged(static_cast<uint16_t>(unit));
    }
  } else if (op == "setting") {
    const int64_t row = Field<int64_t>(request, "row").value_or(-1);
    const std::optional<std::string> value = Field<std::string>(request, "value");
    // A negative or missing row, or a missing or non-string value, is ignored without reply.
    // Otherwise every page receives the new settings.
    if (row >= 0 && value) {
      engine_.EditSetting(static_cast<size_t>(row), *value);
      BroadcastSettings();
    }
  } else if (op == "playSounds") {
    if (const std::optional<bool> on = Field<bool>(request, "on")) {
      engine_.SetPlaySounds(*on);
      BroadcastSettings();
    }
  } else if (op == "showTab") {
    const std::string tab = Field<std::string>(request, "tab").value_or("");
    // Only imp and errors can be shown this way; any other tab name does nothing.
    if (tab == "imp") {
      state_.ShowTab(ViewChannel::ImpMsg);
    } else if (tab == "errors") {
      state_.ShowTab(ViewChannel::Errors);
    }
  } else if (op == "passwordWindow") {
    try {
      const AdminPasswordFile::ChangeWindow window = engine_.AdminPassword().OpenChangeWindow();
      Send(page, WithReq({{"type", "passwordWindow"},
                          {"preset", window.currentPreset},
                          {"focusNew", window.focusNewPassword}},
                         request));
    } catch (const std::exception& e) {
      Send(page, WithReq({{"type", "passwordWindow"}, {"failed", e.what()}}, request));
    }
  } else if (op == "passwordChange") {
    ChangePassword(page, request);
  } else if (op == "help") {
    if (std::optional<json> reply = HelpAnswer(Field<std::string>(request, "lang").value_or(""))) {
      Send(page, WithReq(std::move(*reply), request));
    }
  } else if (op == "close") {
    // closeAsked ties the answer to this page's own question, so a closeAnswer with no close
    // before it cannot end the process.
    state.closeAsked = true;
    Send(page, WithReq({{"type", "question"}, {"box", CloseQuestion(engine_.Queue())}}, request));
  } else if (op == "closeAnswer") {
    const bool yes = Field<bool>(request, "yes").value_or(false) && state.closeAsked;
    // The flag is cleared on any answer, so one question allows at most one close.
    state.closeAsked = false;
    if (yes) {
      close_();
    }
  } else {
    Send(page, WithReq({{"type", "error"}, {"error", "unknown request"}}, request));
  }
}

json MonitorHub::Hello(const Page& state) const {
  const ShownSettings& shown = engine_.Shown();
  return {
      {"type", "hello"},
      {"title", kTitle},
      {"appStarted", DateTimeText(engine_.StartTime())},
      {"started", engine_.Started()},
      {"counters", CountersJson(state_)},
      {"indicators",
       {{"imp", state_.Blinking(ViewChannel::ImpMsg)},
        {"errors", state_.Blinking(ViewChannel::Errors)}}},
      {"columns", ColumnsJson(engine_.Pair() != nullptr)},
      {"menu", ToJson(GridMenu(engine_.Custom()))},
      {"settings", SettingsJson(shown, serialPorts_)},
      {"views",
       {{"all", ViewJson(ViewChannel::AllMsg, state_.View(ViewChannel::AllMsg), kHelloLines)},
        {"imp", ViewJson(ViewChannel::ImpMsg, state_.View(ViewChannel::ImpMsg), kHelloLines)},
        {"errors", ViewJson(ViewChannel::Errors, state_.View(ViewChannel::Errors), kHelloLines)}}},
      {"grid",
       {{"count", state.rows.size()},
        {"firstUnit", FirstUnit(state.Shown())},
        {"sort", SortJson(state.order)}}},
      {"panels", {{"on", engine_.PanelTransports() != nullptr}, {"columns", kPanelColumns}}},
      {"status", status_},
  };
}

json MonitorHub::Rows(const Page& state, const json& request) const {
  // first is floored at 0 and count is clamped to 0 to kMaxRowsPerFetch. The loop also stops at
  // the end of the shown rows: first 90 and count 50 over 100 rows sends rows 90 to 99.
  const int64_t first = std::max<int64_t>(0, Field<int64_t>(request, "first").value_or(0));
  const int64_t count = std::clamp<int64_t>(Field<int64_t>(request, "count").value_or(0), 0,
                                            static_cast<int64_t>(kMaxRowsPerFetch));
  json rows = json::array();
  const TDateTime now = clock_.Now();
  const PgStore* pair = engine_.Pair();
  const std::vector<uint16_t>& shown = state.Shown();
  for (int64_t i = first; i < first + count && i < static_cast<int64_t>(shown.size()); ++i) {
    const uint16_t unit = shown[static_cast<size_t>(i)];
    GridRow row = MakeGridRow(engine_.Tables(), unit, now);
    // The node column is filled only when a pair store exists.
    if (pair) {
      row.node = pair->HeardBy(unit);
    }
    rows.push_back(ToJson(row));
  }
  // count is the total of shown rows, not the number sent, so the page can size its grid.
  json answer = {{"type", "rows"}, {"first", first}, {"count", shown.size()}, {"rows", rows}};
  // The page's current row is a unit: it learns where that unit stands now.
  if (const std::optional<int64_t> selected = Field<int64_t>(request, "selected")) {
    // selected is echoed so the page can match the index to the unit it asked about.
    answer["selected"] = *selected;
    answer["selectedIndex"] = RowIndexOf(shown, state.order.by == GridSort::Unit, *selected);
  }
  return answer;
}

json MonitorHub::PanelRows(Page& state, const json& request) {
  // Without panel transports there are no accounts, so every fetch answers count 0.
  const std::vector<std::string> accounts =
      engine_.PanelTransports()
          ? PanelAccountList(engine_.Panels().CurrentKeys(), engine_.HeardPanels())
          : std::vector<std::string>();
  // first is clamped to the account count, so a fetch past the end gets an empty rows list along
  // with the true count.
  const size_t first = static_cast<size_t>(std::clamp<int64_t>(
      Field<int64_t>(request, "first").value_or(0), 0, static_cast<int64_t>(accounts.size())));
  const size_t count = static_cast<size_t>(std::clamp<int64_t>(
      Field<int64_t>(request, "count").value_or(0), 0, static_cast<int64_t>(kMaxRowsPerFetch)));
  json rows = json::array();
  for (size_t i = first; i < std::min(accounts.size(), first + count); ++i) {
    rows.push_back(PanelRowJson(accounts[i]));
  }
  // Fetching marks the page as showing panels; only pages marked this way are sent pushed panel
  // changes.
  state.panels = true;
  return {{"type", "panels"}, {"first", first}, {"count", accounts.size()}, {"rows", rows}};
}

json MonitorHub::PanelRowJson(const std::string& account) const {
  const dc09::Supervision& supervision = engine_.PanelSupervision();
  return ToJson(MakePanelRow(account, engine_.Panels().CurrentKeys().Find(account),
                             engine_.Panels().Accounts().Find(account),
                             supervision.WatchOf(account), clock_.Now(), clock_.MonotonicMs()));
}

void MonitorHub::Command(PageId page, Page& state, const json& request) {
  const std::optional<MenuAction> action =
      request.contains("action") ? MenuActionOfJson(request["action"]) : std::nullopt;
  if (!action) {
    Send(page, WithReq({{"type", "error"}, {"error", "no such menu item"}}, request));
    return;
  }
  // The unit the operator chose when the menu opened, never a row's position.
  const int64_t unit = Field<int64_t>(request, "unit").value_or(-1);
  const CommandStep step =
      engine_.Operator().Start(*action, unit, Field<bool>(request, "ctrl").value_or(false));
  Reply(page, request, {{"type", "step"}}, state, step, *action, unit);
}

void MonitorHub::Answer(PageId page, Page& state, const json& request) {
  // An unknown dialog id, or one already answered, gets the step kind "nothing".
  const auto it = state.dialogs.find(Field<int64_t>(request, "dialog").value_or(0));
  if (it == state.dialogs.end()) {
    Send(page, WithReq({{"type", "step"}, {"kind", "nothing"}}, request));
    return;
  }
  // The pending command is copied out and erased before it is handled, so each dialog is answered
  // once. A step that asks again gets a new id in Reply.
  const PendingCommand pending = std::move(it->second);
  state.dialogs.erase(it);
  const bool ctrl = Field<bool>(request, "ctrl").value_or(false);
  const std::optional<std::string> value = Field<std::string>(request, "value");
  OperatorCommands& op = engine_.Operator();
  CommandStep step;
  switch (pending.stage) {
    case PendingCommand::Stage::Password:
      // An entry goes through TakePassword for the wait and the counting. A missing value goes
      // straight to the operator as nullopt.
      step = value ? TakePassword(page, pending, *value, ctrl)
                   : op.AnswerPassword(pending, value, ctrl);
      break;
    case PendingCommand::Stage::UnitNr:
      step = op.AnswerUnitNr(pending, value, ctrl);
      break;
    case PendingCommand::Stage::Confirm:
      step = op.AnswerConfirm(pending, Field<bool>(request, "yes").value_or(false));
      break;
  }
  Reply(page, request, {{"type", "step"}}, state, step, pending.action, pending.unit);
}

void MonitorHub::Reply(PageId page, const json& request, json message, Page& state,
                       const CommandStep& step, const MenuAction& action, int64_t unit) {
  // dialog stays 0 when the step needs no answer.
  int64_t dialog = 0;
  if (step.pending) {
    // At most kMaxOpenDialogs are kept per page; the map's first entry is removed to make room.
    if (state.dialogs.size() >= kMaxOpenDialogs) {
      state.dialogs.erase(state.dialogs.begin());
    }
    dialog = state.nextDialog++;
    state.dialogs.emplace(dialog, *step.pending);
  }
  // The subject text is built only for steps that show a box.
  const std::string subject =
      ShowsBox(step) ? CommandSubject(GridMenu(engine_.Custom()), action, engine_.Tables(), unit)
                     : std::string();
  message.update(ToJson(step, dialog, engine_.Shown().playSounds, subject));
  // A password prompt carries the current wait, so the page can show when the next entry will be
  // taken.
  if (step.kind == CommandStep::Kind::AskPassword) {
    message["wait"] = passwordAttempts_.Wait().count();
  }
  Send(page, WithReq(std::move(message), request));
}

CommandStep MonitorHub::TakePassword(PageId page, const PendingCommand& pending,
                                     std::string_view entry, bool ctrl) {
  // During a wait the entry is neither checked nor counted.
  if (passwordAttempts_.Wait().count() > 0) {
    // Not taken: the prompt again, with the wait.
    CommandStep again;
    again.kind = CommandStep::Kind::AskPassword;
    again.pending = pending;
    return again;
  }
  CommandStep step = engine_.Operator().AnswerPassword(pending, entry, ctrl);
  // Only a wrong entry brings the prompt back.
  const bool wrong = step.kind == CommandStep::Kind::AskPassword;
  // Both outcomes are counted, each telling passwordAttempts_ whether the entry was right.
  passwordAttempts_.Answered(!wrong);
  if (wrong) {
    // Only a named command has a name to log; any other action is logged as "?".
    const auto* named = std::get_if<NamedCommand>(&pending.action);
    LogWrongPassword(page, named != nullptr ? named->Name : std::string("?"),
                     UnitText(pending.unit));
  }
  return step;
}

void MonitorHub::ChangePassword(PageId page, const json& request) {
  // During a wait no change is tried, and the reply carries only the wait.
  if (const auto wait = passwordAttempts_.Wait(); wait.count() > 0) {
    Send(page, WithReq({{"type", "passwordAnswer"}, {"wait", wait.count()}}, request));
    return;
  }
  const PasswordChangeAnswer answer =
      engine_.AdminPassword().Change(Field<std::string>(request, "current").value_or(""),
                                     Field<std::string>(request, "next").value_or(""));
  // An error box with a right password is not counted as an attempt. A wrong password, or any
  // other box, is counted.
  if (answer.wrongPassword || answer.box != PasswordChangeAnswer::Box::Error) {
    passwordAttempts_.Answered(!answer.wrongPassword);
  }
  if (answer.wrongPassword) {
    LogWrongPassword(page, "Change Admin Password", "-");
  }
  const std::string_view box = answer.box == PasswordChangeAnswer::Box::Error     ? "error"
                               : answer.box == PasswordChangeAnswer::Box::Warning ? "warning"
                                                                                  : "information";
  Send(page, WithReq({{"type", "passwordAnswer"},
                      {"box", box},
                      {"text", answer.text},
                      {"close", answer.close},
                      {"wait", passwordAttempts_.Wait().count()}},
                     request));
}

void MonitorHub::LogWrongPassword(PageId page, std::string_view command, std::string_view unit) {
  // Never the entry itself: a log is no place for what may be a near miss.
  engine_.Log().LogImpMsg(
      fmt::format("Wrong admin password for \"{}\", unit {}, page connection {}", command, unit,
                  outlet_.ConnectionName(page)));
}

void MonitorHub::Filter(PageId page, Page& state, std::string_view typed) {
  const FilterBox box = FilterBoxOf(typed);
  state.filter = box.text;
  // The rows are refiltered only when filterTimer fires after box.delay; the reply sent now gives
  // just the box colour.
  state.filterTimer->Start(box.delay);
  Send(page, {{"type", "filterBox"}, {"colour", box.colour}});
}

void MonitorHub::Sort(PageId page, Page& state, const json& request) {
  const std::optional<GridOrder> order =
      GridOrderOf(Field<std::string>(request, "by").value_or(""),
                  Field<bool>(request, "descending").value_or(false));
  if (!order) {
    Send(page, WithReq({{"type", "error"}, {"error", "no such order"}}, request));
    return;
  }
  // An unknown order is answered with an error and leaves the current order in place.
  state.order = *order;
  Resort(state);
  Send(page, WithReq({{"type", "sorted"},
                      {"sort", SortJson(state.order)},
                      {"count", state.rows.size()},
                      {"firstUnit", FirstUnit(state.Shown())}},
                     request));
}

bool MonitorHub::Resort(Page& state) const {
  // In unit order sorted is emptied. The result tells whether what the page shows may have moved:
  // true when a sorted list was dropped or when the new sort differs.
  state.sortStale = false;
  if (state.order.by == GridSort::Unit) {
    const bool had = !state.sorted.empty();
    state.sorted.clear();
    return had;
  }
  std::vector<uint16_t> sorted = state.rows;
  SortGridRows(sorted, engine_.Tables(), state.order);
  // Comparing with the previous sort means a re-sort that moves nothing sends nothing.
  if (sorted == state.sorted) {
    return false;
  }
  state.sorted = std::move(sorted);
  return true;
}

void MonitorHub::ResortStale() {
  // Runs on the status tick. Only pages marked stale are re-sorted, and a page hears of it only
  // when its order really changed, marked reordered.
  for (auto& [page, state] : pages_) {
    if (state.sortStale && Resort(state)) {
      Send(page, {{"type", "grid"},
                  {"count", state.rows.size()},
                  {"firstUnit", FirstUnit(state.Shown())},
                  {"reordered", true}});
    }
  }
}

void MonitorHub::OnSound(int index) {
  // Sounds go to pages only while playSounds is on in the shown settings.
  if (engine_.Shown().playSounds) {
    Broadcast({{"type", "sound"}, {"index", index}});
  }
}

void MonitorHub::OnCounter(Counter, int64_t) {
  // Only a flag is kept; the push reads all counters fresh, so several changes send one counters
  // message.
  countersChanged_ = true;
  SchedulePush();
}

void MonitorHub::OnLine(ViewChannel channel, size_t endIndex, std::string_view line,
                        bool blankBefore, bool borrowed) {
  // The kind is worked out once here and shared by every page; borrowed is added only when set, to
  // keep plain lines short.
  json pushed = {{"channel", ChannelName(channel)},
                 {"end", endIndex},
                 {"text", line},
                 {"blank", blankBefore},
                 {"kind", KindOf(channel, line)}};
  if (borrowed) {
    pushed["borrowed"] = true;
  }
  pendingLines_.push_back(std::move(pushed));
  SchedulePush();
}

void MonitorHub::OnIndicator(ViewChannel channel, bool blinking) {
  Broadcast({{"type", "indicator"}, {"channel", ChannelName(channel)}, {"blinking", blinking}});
}

void MonitorHub::OnUnitChanged(uint16_t unit) {
  changedUnits_.insert(unit);
  SchedulePush();
}

void MonitorHub::SchedulePush() {
  if (!push_->Running()) {
    push_->Start(kPushPeriod);
  }
}

void MonitorHub::Push() {
  if (!pendingLines_.empty()) {
    // exchange hands the batch over and leaves an empty array behind, so lines keep the order they
    // arrived in.
    Broadcast({{"type", "lines"}, {"lines", std::exchange(pendingLines_, json::array())}});
  }
  if (countersChanged_) {
    countersChanged_ = false;
    Broadcast({{"type", "counters"}, {"counters", CountersJson(state_)}});
  }
  if (!changedUnits_.empty()) {
    PushGridChanges();
  }
  if (panelsChanged_ || !changedPanels_.empty()) {
    PushPanelChanges();
  }
}

void MonitorHub::PushPanelChanges() {
  // The flag is cleared before the changes are taken, so a change reported after this sets it
  // again.
  panelsChanged_ = false;
  dc09::PanelAccounts::Changes changes = engine_.HeardPanels().TakeChanges();
  const bool anyPage = std::any_of(pages_.begin(), pages_.end(),
                                   [](const auto& entry) { return entry.second.panels; });
  if (!anyPage) {
    // A page that opens the view fetches it whole.
    changedPanels_.clear();
    return;
  }
  if (changes.all) {
    // The keys file was read again: accounts may have gone; pages fetch anew.
    changedPanels_.clear();
    for (const auto& [page, state] : pages_) {
      if (state.panels) {
        Send(page, {{"type", "panels"}, {"reset", true}});
      }
    }
    return;
  }
  // merge moves the new accounts into the set, leaving duplicates behind, so an account changed
  // twice is sent once.
  changedPanels_.merge(changes.accounts);
  json rows = json::array();
  // At most kMaxPanelRowsPerPush rows go in one push, taken in the set's order; the rest wait for
  // the rescheduled push.
  while (!changedPanels_.empty() && rows.size() < kMaxPanelRowsPerPush) {
    rows.push_back(PanelRowJson(changedPanels_.extract(changedPanels_.begin()).value()));
  }
  for (const auto& [page, state] : pages_) {
    if (state.panels) {
      Send(page, {{"type", "panels"}, {"rows", rows}});
    }
  }
  if (!changedPanels_.empty()) {
    SchedulePush();
  }
}

void MonitorHub::PushGridChanges() {
  // Takes the whole set, so units changed after this point wait for the next push.
  const std::set<uint16_t> changed = std::exchange(changedUnits_, {});
  std::vector<uint16_t> added;
  std::vector<uint16_t> removed;
  // Only a unit whose in-use state flipped adds or removes a row. rowShown_ is updated for every
  // changed unit.
  for (const uint16_t unit : changed) {
    const bool inUse = engine_.Tables().UnitTable[unit].Active != 0;
    if (inUse && !rowShown_[unit]) {
      added.push_back(unit);
    } else if (!inUse && rowShown_[unit]) {
      removed.push_back(unit);
    }
    rowShown_[unit] = inUse;
  }
  const std::vector<uint16_t> units(changed.begin(), changed.end());
  for (auto& [page, state] : pages_) {
    // set_union and set_difference need state.rows ascending; added and removed are ascending
    // because they come from a std::set. For example, rows {1,4}, added {2} and removed {4} give
    // {1,2}.
    if (!added.empty() || !removed.empty()) {
      std::vector<uint16_t> rows;
      rows.reserve(state.rows.size() + added.size());
      std::set_union(state.rows.begin(), state.rows.end(), added.begin(), added.end(),
                     std::back_inserter(rows));
      std::vector<uint16_t> kept;
      kept.reserve(rows.size());
      std::set_difference(rows.begin(), rows.end(), removed.begin(), removed.end(),
                          std::back_inserter(kept));
      state.rows = std::move(kept);
      // The row count and the sorted rows change together.
      Resort(state);
    } else if (state.order.by != GridSort::Unit) {
      state.sortStale = true;
    }
    // Every page hears of every changed unit, so it can fetch again the rows it is showing.
    Send(page, {{"type", "grid"},
                {"count", state.rows.size()},
                {"firstUnit", FirstUnit(state.Shown())},
                {"changed", units}});
  }
}

void MonitorHub::BroadcastSettings() {
  Broadcast({{"type", "settings"}, {"settings", SettingsJson(engine_.Shown(), serialPorts_)}});
}

void MonitorHub::Send(PageId page, const json& message) {
  outlet_.Send(page, message);
}

void MonitorHub::Broadcast(const json& message) {
  outlet_.Broadcast(message);
}

}  // namespace talvero
