#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/timer.hpp"
#include "hosts/common/password_attempts.hpp"
#include "hosts/common/receiver_engine.hpp"
#include "hosts/monitor/grid_order.hpp"
#include "hosts/monitor/monitor_state.hpp"
#include "hosts/monitor/status_strip.hpp"

namespace talvero {

using PageId = uint64_t;

// Where the monitor's messages to its pages go (the web server's sessions).
class PageOutlet {
 public:
  virtual ~PageOutlet() = default;
  virtual void Send(PageId page, const nlohmann::json& message) = 0;
  virtual void Broadcast(const nlohmann::json& message) = 0;
  // How a page's connection is named in the logs. Built by appending: g++ 12 at
  // -O3 takes "#" + std::string for an overlapping copy (-Werror=restrict).
  virtual std::string ConnectionName(PageId page) const {
    return std::string("#").append(std::to_string(page));
  }
};

// The monitor window as seen by its pages: every page that is open shows the
// same engine, each with its own grid filter and dialogs. Pages and monitor
// speak JSON objects named by their "type"; a request's "id" comes back with
// its answer. Everything runs on the event thread; a request that cannot be
// taken gets {"type": "error"} back.
//
// A page's current row is a unit number: a "rows" request names it
// ("selected") and its answer says where that unit stands in the page's rows
// now ("selectedIndex", -1 when it has none); "grid" messages name the unit of
// the first row ("firstUnit"). Every request that acts on a unit ("command",
// "cmdList", "clearCmd", "commTr") names the unit chosen at the click, and
// acts on that unit only: one that names no unit, a unit out of range or one
// not in use does nothing. A command's dialogs keep their unit here.
class MonitorHub final : public MonitorState::Listener {
 public:
  // close runs when the operator has confirmed closing on a page.
  MonitorHub(ReceiverEngine& engine, MonitorState& state, PageOutlet& outlet, TimerFactory& timers,
             const Clock& clock, std::vector<std::string> serialPorts, std::function<void()> close);
  ~MonitorHub() override;

  void Open(PageId page);
  void Message(PageId page, const nlohmann::json& request);
  void Closed(PageId page);

  // Lines, counters and row changes reach the pages together, at most this often.
  static constexpr std::chrono::milliseconds kPushPeriod{100};
  // The most rows one request fetches, and dialogs one page keeps open.
  static constexpr size_t kMaxRowsPerFetch = 500;
  static constexpr size_t kMaxOpenDialogs = 64;
  static constexpr std::chrono::milliseconds kAutoClearPeriod{300000};
  // How often the status strip is brought up to date.
  static constexpr std::chrono::milliseconds kStatusPeriod{1000};
  static inline constexpr std::string_view kTitle = "Corvane Talvero (v2.0.00)";
  // The most rows of the standard panels' view one push carries; more
  // changed rows wait for the next push.
  static constexpr size_t kMaxPanelRowsPerPush = 200;

 private:
  struct Page {
    // The units the filter lets through, in unit order.
    std::vector<uint16_t> rows;
    // Those units in the order the operator chose, when not unit order; sorted
    // again at most once a tick, so rows do not jump at every frame.
    GridOrder order;
    std::vector<uint16_t> sorted;
    bool sortStale = false;
    const std::vector<uint16_t>& Shown() const {
      return order.by == GridSort::Unit ? rows : sorted;
    }
    std::unique_ptr<Timer> filterTimer;
    std::string filter;
    std::map<int64_t, PendingCommand> dialogs;
    int64_t nextDialog = 1;
    bool closeAsked = false;
    // The page has fetched the standard panels' view: it gets their changes.
    bool panels = false;
  };

  void OnSound(int index) override;
  void OnCounter(Counter counter, int64_t value) override;
  void OnLine(ViewChannel channel, size_t endIndex, std::string_view line, bool blankBefore,
              bool borrowed) override;
  void OnIndicator(ViewChannel channel, bool blinking) override;
  void OnUnitChanged(uint16_t unit) override;

  void Handle(PageId page, Page& state, const nlohmann::json& request);
  nlohmann::json Hello(const Page& state) const;
  nlohmann::json Rows(const Page& state, const nlohmann::json& request) const;
  void Command(PageId page, Page& state, const nlohmann::json& request);
  void Answer(PageId page, Page& state, const nlohmann::json& request);
  // Sends a step of the command that action started for unit; its boxes say
  // which command for which unit.
  void Reply(PageId page, const nlohmann::json& request, nlohmann::json step, Page& state,
             const CommandStep& command, const MenuAction& action, int64_t unit);
  // The password prompt's OK, when the pace of answers takes it.
  CommandStep TakePassword(PageId page, const PendingCommand& pending, std::string_view entry,
                           bool ctrl);
  void ChangePassword(PageId page, const nlohmann::json& request);
  void LogWrongPassword(PageId page, std::string_view command, std::string_view unit);
  void Filter(PageId page, Page& state, std::string_view typed);
  void Sort(PageId page, Page& state, const nlohmann::json& request);
  // A page's sorted rows made again; says whether their order changed.
  bool Resort(Page& state) const;
  // The pages whose sorted rows are stale are told their new order.
  void ResortStale();
  void SchedulePush();
  void Push();
  void PushGridChanges();
  // The standard panels' view: a page's fetch, and the rows changed since the last push.
  nlohmann::json PanelRows(Page& state, const nlohmann::json& request);
  nlohmann::json PanelRowJson(const std::string& account) const;
  void PushPanelChanges();
  void BroadcastSettings();
  // The status strip read again, and sent to every page when it changed.
  void UpdateStatus();
  void Send(PageId page, const nlohmann::json& message);
  void Broadcast(const nlohmann::json& message);

  ReceiverEngine& engine_;
  MonitorState& state_;
  PageOutlet& outlet_;
  TimerFactory& timers_;
  const Clock& clock_;
  // One pace for every page: guessing on many pages at once gains nothing.
  PasswordAttempts passwordAttempts_{clock_};
  std::vector<std::string> serialPorts_;
  std::function<void()> close_;
  std::map<PageId, Page> pages_;
  std::set<uint16_t> changedUnits_;
  // Which slots were in use at the last push: a slot newly in use gets a row on
  // every page, one no longer in use loses it.
  std::vector<bool> rowShown_;
  nlohmann::json pendingLines_ = nlohmann::json::array();
  bool countersChanged_ = false;
  bool panelsChanged_ = false;
  // Accounts whose rows wait for a push.
  std::set<std::string> changedPanels_;
  std::unique_ptr<Timer> push_;
  std::unique_ptr<Timer> autoClear_;
  StatusStrip strip_;
  nlohmann::json status_;
  std::unique_ptr<Timer> statusTick_;
};

}  // namespace talvero
