/*
 * Talks to systemd's manager over D-Bus about one unit for the console. Connect opens the bus and
 * pings the manager, OpenService loads the unit and keeps its object path, and the queries and
 * requests then read properties of that path or call the manager by unit name. StartService and
 * StopService mark a request in the SynthesizedProgress, which QueryStatus then feeds with whether
 * a job is still pending, so the check point rises while the job runs.
 */
#include "platform/systemd/systemd_service_control.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/systemd/sd_bus_connect.hpp"
#include "platform/systemd/sd_bus_handles.hpp"
#include "platform/systemd/systemd_unit_status.hpp"

namespace talvero {
namespace {

constexpr const char* kSystemd = "org.freedesktop.systemd1";
constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
constexpr const char* kManager = "org.freedesktop.systemd1.Manager";
constexpr const char* kUnit = "org.freedesktop.systemd1.Unit";
constexpr const char* kService = "org.freedesktop.systemd1.Service";

class SystemdServiceControl final : public ServiceControl {
 public:
  SystemdServiceControl(const std::string& unitName, const SystemdBusSettings& settings)
      : unitName_(unitName), settings_(settings) {}

  // A bus is not enough: the service manager must answer on it (a container
  // or a chroot may have a bus without systemd).
  bool Connect() override {
    bus_ = ConnectBus(settings_.address, settings_.callTimeout);
    if (!bus_) {
      return false;
    }
    SdBusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), kSystemd, kManagerPath,
                                     "org.freedesktop.DBus.Peer", "Ping", error.get(), &reply, "");
    // The reply is owned right after the call, so every return frees it.
    SdBusMessage owned(reply);
    if (r < 0) {
      // Without a bus every later call of the session fails at once.
      bus_.reset();
      return false;
    }
    return true;
  }

  bool OpenService() override {
    if (!bus_) {
      return false;
    }
    SdBusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_.get(), kSystemd, kManagerPath, kManager, "LoadUnit",
                                     error.get(), &reply, "s", unitName_.c_str());
    SdBusMessage owned(reply);
    const char* path = nullptr;
    // LoadUnit answers with the unit's object path; the later property reads go to that path.
    if (r < 0 || sd_bus_message_read(reply, "o", &path) < 0) {
      return false;
    }
    const std::optional<std::string> loadState = UnitText(path, kUnit, "LoadState");
    // A unit without a file is still loaded, as "not-found".
    if (!loadState || *loadState == "not-found") {
      return false;
    }
    // Kept only when the unit has a file; an empty path makes QueryStatus and StatusText give
    // nothing.
    unitPath_ = path;
    return true;
  }

  std::optional<ServiceStatus> QueryStatus() override {
    if (!bus_ || unitPath_.empty()) {
      return std::nullopt;
    }
    const std::optional<std::string> activeState =
        UnitText(unitPath_.c_str(), kUnit, "ActiveState");
    if (!activeState) {
      return std::nullopt;
    }
    bool jobPending = false;
    // The job is read only after a start or stop was sent in this session, since only then does
    // the progress count queries.
    if (progress_.Requested()) {
      const std::optional<bool> pending = JobPending();
      if (!pending) {
        return std::nullopt;
      }
      jobPending = *pending;
    }
    return progress_.Next(StateOfActiveState(*activeState), jobPending);
  }

  std::string StatusText() override {
    if (!bus_ || unitPath_.empty()) {
      return {};
    }
    return UnitText(unitPath_.c_str(), kService, "StatusText").value_or("");
  }

  bool StartService() override { return Request("StartUnit"); }
  bool StopService() override { return Request("StopUnit"); }

 private:
  std::optional<std::string> UnitText(const char* path, const char* interface,
                                      const char* property) {
    SdBusError error;
    char* text = nullptr;
    if (sd_bus_get_property_string(bus_.get(), kSystemd, path, interface, property, error.get(),
                                   &text) < 0) {
      return std::nullopt;
    }
    std::string result(text);
    // sd_bus_get_property_string hands over a string allocated with malloc that the caller frees.
    free(text);
    return result;
  }

  // Whether a start or stop job of the unit is still queued or running.
  std::optional<bool> JobPending() {
    SdBusError error;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_get_property(bus_.get(), kSystemd, unitPath_.c_str(), kUnit, "Job",
                                      error.get(), &reply, "(uo)");
    SdBusMessage owned(reply);
    std::uint32_t id = 0;
    const char* jobPath = nullptr;
    if (r < 0 || sd_bus_message_read(reply, "(uo)", &id, &jobPath) < 0) {
      return std::nullopt;
    }
    // A job id of 0 means no job is queued for the unit.
    return id != 0;
  }

  bool Request(const char* method) {
    if (!bus_) {
      return false;
    }
    SdBusError error;
    sd_bus_message* reply = nullptr;
    // "replace" lets the new job replace a conflicting one already queued for the unit, e.g. a
    // start replacing a pending stop.
    const int r = sd_bus_call_method(bus_.get(), kSystemd, kManagerPath, kManager, method,
                                     error.get(), &reply, "ss", unitName_.c_str(), "replace");
    SdBusMessage owned(reply);
    if (r < 0) {
      return false;
    }
    // Only a request systemd accepted starts the progress count that QueryStatus reports.
    progress_.RequestSent();
    return true;
  }

  const std::string unitName_;
  const SystemdBusSettings settings_;
  SdBus bus_;
  std::string unitPath_;
  SynthesizedProgress progress_;
};

}  // namespace

SystemdServiceControlFactory::SystemdServiceControlFactory(std::string unitName,
                                                           SystemdBusSettings bus)
    : unitName_(std::move(unitName)), bus_(std::move(bus)) {}

// Each session gets its own bus connection, closed when the session is destroyed.
std::unique_ptr<ServiceControl> SystemdServiceControlFactory::Open() {
  return std::make_unique<SystemdServiceControl>(unitName_, bus_);
}

}  // namespace talvero
