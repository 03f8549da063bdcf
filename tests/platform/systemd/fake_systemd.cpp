/*
 * Stands in for systemd's manager on a D-Bus connection, serving from a thread that the
 * constructor starts and then waits on until registration succeeds or fails. Tests fill units with
 * SetUnit and read back ActiveState and the recorded Calls, while the bus handlers on the serving
 * thread read and change the same map under mutex_. StartUnit and StopUnit move a unit into a
 * transition that ends after a set number of ActiveState reads, and the Job property reports the
 * pending job in the meantime. Unit objects live under one path prefix and are found through
 * FindUnit, so only names in the map exist on the bus.
 */
#include "fake_systemd.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "platform/systemd/sd_bus_connect.hpp"
#include "platform/systemd/sd_bus_handles.hpp"

namespace talvero::testing {
namespace {

constexpr const char* kUnitPrefix = "/org/freedesktop/systemd1/unit";
constexpr const char* kNoSuchUnit = "org.freedesktop.systemd1.NoSuchUnit";

// Escapes the unit name into an object path below the prefix, as sd-bus needs for arbitrary names;
// a failed encoding gives an empty string.
std::string UnitPath(const std::string& name) {
  char* path = nullptr;
  if (sd_bus_path_encode(kUnitPrefix, name.c_str(), &path) < 0) {
    return {};
  }
  std::string result(path);
  free(path);
  return result;
}

// The unit name of a unit's object path; empty for any other path.
std::string UnitName(const char* path) {
  char* name = nullptr;
  // sd_bus_path_decode returns 0 when the path lies outside the prefix, which is why any result
  // that is not positive counts as no unit.
  if (sd_bus_path_decode(path, kUnitPrefix, &name) <= 0) {
    return {};
  }
  std::string result(name);
  free(name);
  return result;
}

std::string JobPath(unsigned id) {
  // Job id 0 stands for no job and maps to the root path.
  return id == 0 ? "/" : "/org/freedesktop/systemd1/job/" + std::to_string(id);
}

}  // namespace

FakeSystemd::FakeSystemd(const std::string& address) {
  std::promise<std::string> ready;
  std::future<std::string> failure = ready.get_future();
  // The promise is captured by reference, which holds because the constructor blocks on the future
  // below until Serve has set it.
  thread_ = std::thread([this, address, &ready] { Serve(address, ready); });
  // An empty string signals success; any other text says why Serve gave up.
  const std::string text = failure.get();
  if (!text.empty()) {
    // The thread has already returned after setting the failure, and it must be joined before
    // throwing because destroying a joinable std::thread terminates the program.
    thread_.join();
    throw std::runtime_error("the fake systemd cannot serve: " + text);
  }
}

FakeSystemd::~FakeSystemd() {
  // The serving loop checks stop_ on each turn and waits at most 20 ms on the bus, which bounds
  // how long the join blocks.
  stop_ = true;
  thread_.join();
}

void FakeSystemd::SetUnit(const std::string& name, FakeUnit unit) {
  const std::lock_guard lock(mutex_);
  Unit entry;
  entry.settings = std::move(unit);
  // Replacing the whole entry also resets any pending job and its read count.
  units_[name] = std::move(entry);
}

std::string FakeSystemd::ActiveState(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  const auto found = units_.find(name);
  // An unknown name gives an empty string rather than a state.
  return found == units_.end() ? std::string() : found->second.settings.activeState;
}

std::vector<std::string> FakeSystemd::Calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

void FakeSystemd::Serve(const std::string& address, std::promise<std::string>& ready) {
  const SdBus bus = ConnectBus(address, std::chrono::seconds(5));
  if (!bus) {
    ready.set_value("cannot connect");
    return;
  }
  sd_bus* raw = bus.get();
  // The vtables are locals, so they stay valid only while Serve runs, which is as long as the
  // registrations below use them.
  const sd_bus_vtable manager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("LoadUnit", "s", "o", &FakeSystemd::LoadUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("StartUnit", "ss", "o", &FakeSystemd::StartUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("StopUnit", "ss", "o", &FakeSystemd::StopUnit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  const sd_bus_vtable unit[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("LoadState", "s", &FakeSystemd::GetProperty, 0, 0),
      SD_BUS_PROPERTY("ActiveState", "s", &FakeSystemd::GetProperty, 0, 0),
      SD_BUS_PROPERTY("Job", "(uo)", &FakeSystemd::GetProperty, 0, 0),
      SD_BUS_VTABLE_END,
  };
  const sd_bus_vtable service[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("StatusText", "s", &FakeSystemd::GetProperty, 0, 0),
      SD_BUS_VTABLE_END,
  };
  sd_bus_slot* managerSlot = nullptr;
  sd_bus_slot* unitSlot = nullptr;
  sd_bus_slot* serviceSlot = nullptr;
  // Unit and Service share the fallback prefix and FindUnit, so both interfaces appear on a unit's
  // path only while the map holds that name; the bus name is requested last, after every object is
  // registered.
  if (sd_bus_add_object_vtable(raw, &managerSlot, "/org/freedesktop/systemd1",
                               "org.freedesktop.systemd1.Manager", manager, this) < 0 ||
      sd_bus_add_fallback_vtable(raw, &unitSlot, kUnitPrefix, "org.freedesktop.systemd1.Unit", unit,
                                 &FakeSystemd::FindUnit, this) < 0 ||
      sd_bus_add_fallback_vtable(raw, &serviceSlot, kUnitPrefix, "org.freedesktop.systemd1.Service",
                                 service, &FakeSystemd::FindUnit, this) < 0 ||
      sd_bus_request_name(raw, "org.freedesktop.systemd1", 0) < 0) {
    // A slot whose registration never ran is still null, and sd_bus_slot_unref accepts null, so
    // all three can be released whichever step failed.
    sd_bus_slot_unref(managerSlot);
    sd_bus_slot_unref(unitSlot);
    sd_bus_slot_unref(serviceSlot);
    ready.set_value("cannot register or own the name");
    return;
  }
  const SdBusSlot managerOwner(managerSlot);
  const SdBusSlot unitOwner(unitSlot);
  const SdBusSlot serviceOwner(serviceSlot);
  // Success is signalled only once the slots are owned and the name is held, so a test cannot call
  // the fake before it is ready.
  ready.set_value({});
  while (!stop_) {
    const int r = sd_bus_process(raw, nullptr);
    // A bus that went away leaves nothing to serve; the thread waits for its end.
    if (r < 0) {
      break;
    }
    if (r == 0) {
      // sd_bus_wait takes microseconds, so each idle wait lasts at most 20 ms before stop_ is
      // checked again.
      sd_bus_wait(raw, 20'000);
    }
  }
}

int FakeSystemd::LoadUnit(sd_bus_message* m, void* self, sd_bus_error* error) {
  auto& fake = *static_cast<FakeSystemd*>(self);
  const char* name = nullptr;
  if (const int r = sd_bus_message_read(m, "s", &name); r < 0) {
    return r;
  }
  {
    const std::lock_guard lock(fake.mutex_);
    fake.calls_.push_back(std::string("LoadUnit ") + name);
    // An unknown name is added as not-found, so later property reads on its path succeed and
    // report LoadState not-found, while StartUnit and StopUnit still refuse it.
    const auto found = fake.units_.find(name);
    if (found == fake.units_.end()) {
      fake.units_[name].settings.loadState = "not-found";
    } else if (!found->second.settings.loadError.empty()) {
      return sd_bus_error_set(error, found->second.settings.loadError.c_str(), "refused");
    }
  }
  // The reply is built after the lock is released, and its path comes from the name alone.
  return sd_bus_reply_method_return(m, "o", UnitPath(name).c_str());
}

int FakeSystemd::StartUnit(sd_bus_message* m, void* self, sd_bus_error* error) {
  return static_cast<FakeSystemd*>(self)->BeginJob(m, true, error);
}

int FakeSystemd::StopUnit(sd_bus_message* m, void* self, sd_bus_error* error) {
  return static_cast<FakeSystemd*>(self)->BeginJob(m, false, error);
}

int FakeSystemd::BeginJob(sd_bus_message* m, bool start, sd_bus_error* error) {
  const char* name = nullptr;
  const char* mode = nullptr;
  // The second string is the job mode, which is only recorded in the call log.
  if (const int r = sd_bus_message_read(m, "ss", &name, &mode); r < 0) {
    return r;
  }
  unsigned jobId = 0;
  {
    const std::lock_guard lock(mutex_);
    calls_.push_back(std::string(start ? "StartUnit " : "StopUnit ") + name + " " + mode);
    const auto found = units_.find(name);
    // A name known only from a LoadUnit of an unknown unit counts as not loaded, the same as one
    // never seen.
    if (found == units_.end() || found->second.settings.loadState == "not-found") {
      return sd_bus_error_set(error, kNoSuchUnit, "not loaded");
    }
    Unit& unit = found->second;
    if (start && !unit.settings.startError.empty()) {
      return sd_bus_error_set(error, unit.settings.startError.c_str(), "refused");
    }
    // A stop always ends inactive; a start ends in the unit's startEnd, such as failed.
    unit.jobEnd = start ? unit.settings.startEnd : "inactive";
    // With no transition reads the state changes at once and the unit keeps no job; otherwise it
    // enters activating or deactivating with a fresh job id and a budget of reads.
    if (unit.settings.transitionReads == 0) {
      unit.settings.activeState = unit.jobEnd;
      unit.jobId = 0;
    } else {
      unit.settings.activeState = start ? "activating" : "deactivating";
      unit.readsLeft = unit.settings.transitionReads;
      unit.jobId = ++lastJobId_;
    }
    // The reply always carries a real job path: an instant job still draws a new id, though the
    // unit's Job property will show none.
    jobId = unit.jobId == 0 ? ++lastJobId_ : unit.jobId;
  }
  return sd_bus_reply_method_return(m, "o", JobPath(jobId).c_str());
}

int FakeSystemd::FindUnit(sd_bus*, const char* path, const char*, void* self, void** found,
                          sd_bus_error*) {
  auto& fake = *static_cast<FakeSystemd*>(self);
  const std::lock_guard lock(fake.mutex_);
  // Returning 0 tells sd-bus that no object lives at this path; returning 1 with found set passes
  // self on as the userdata that GetProperty receives.
  if (fake.units_.count(UnitName(path)) == 0) {
    return 0;
  }
  *found = self;
  return 1;
}

int FakeSystemd::GetProperty(sd_bus*, const char* path, const char*, const char* property,
                             sd_bus_message* reply, void* self, sd_bus_error* error) {
  auto& fake = *static_cast<FakeSystemd*>(self);
  const std::lock_guard lock(fake.mutex_);
  const auto found = fake.units_.find(UnitName(path));
  if (found == fake.units_.end()) {
    return sd_bus_error_set(error, kNoSuchUnit, "gone");
  }
  Unit& unit = found->second;
  const std::string name = property;
  if (name == "LoadState") {
    return sd_bus_message_append(reply, "s", unit.settings.loadState.c_str());
  }
  if (name == "StatusText") {
    return sd_bus_message_append(reply, "s", unit.settings.statusText.c_str());
  }
  if (name == "ActiveState") {
    // The reads count down before the end. With transitionReads 2, the first two ActiveState reads
    // return activating while readsLeft goes from 2 to 1 and then to 0. The third read finds 0,
    // takes jobEnd, clears the job and returns jobEnd.
    if (unit.jobId != 0 && unit.readsLeft == 0) {
      unit.settings.activeState = unit.jobEnd;
      unit.jobId = 0;
    }
    if (unit.jobId != 0) {
      --unit.readsLeft;
    }
    return sd_bus_message_append(reply, "s", unit.settings.activeState.c_str());
  }
  // Any other property is Job: the pending job id and its path, or 0 and the root path once none
  // is pending; reading it uses up no transition reads.
  return sd_bus_message_append(reply, "(uo)", unit.jobId, JobPath(unit.jobId).c_str());
}

}  // namespace talvero::testing
