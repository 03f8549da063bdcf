/*
 * Builds a host's three channels under one root. "All msg" is written as daily files in its own
 * subfolder, and "Imp_msg" and "Errors" as fixed-name files; only those two blink the observer's
 * indicator. Subclasses supply the writer behaviour, and MakeHostLogger picks one by host kind.
 */
#include "log/host_logger.hpp"

#include <algorithm>
#include <string>

#include "log/desktop_logger.hpp"
#include "log/service_logger.hpp"

namespace talvero {
namespace {

TLogView ViewOf(HostObserver* observer, std::string_view channel, bool indicator) {
  // With no observer, as for the service host, a channel's view is empty and its lines go only to
  // files.
  if (!observer) {
    return {};
  }
  return {observer, std::string(channel), indicator};
}

}  // namespace

HostLogger::HostLogger(const Clock& clock, std::string_view root, HostObserver* viewObserver)
    : allMsg_(clock, std::string(root) + "/All msg", "", TLogNaming::lnDaily,
              ViewOf(viewObserver, kAllMsgChannel, false)),
      impMsg_(clock, root, "Imp_msg", TLogNaming::lnFixedName,
              ViewOf(viewObserver, kImpMsgChannel, true)),
      errors_(clock, root, "Errors", TLogNaming::lnFixedName,
              ViewOf(viewObserver, kErrorsChannel, true)) {
  allMsg_.SetRoom({kDayFileBytes, 1});
  impMsg_.SetRoom({kImportantFileBytes, 2});
  errors_.SetRoom({kImportantFileBytes, 0});
}

void HostLogger::LogApplicationStarted() {
  allMsg_.Add("Application started..");
}

void HostLogger::LogApplicationClosed() {
  StopWriter();
  allMsg_.Add("Application closed\r\n");
  allMsg_.Flush();
}

void HostLogger::BoundDayFile(uint64_t keepBytes) {
  // Example: a keep limit of 100 MiB bounds the day file at 50 MiB, while any limit above 64 GiB
  // leaves the 32 GiB default.
  const uint64_t bound = keepBytes > 0 ? std::min(kDayFileBytes, keepBytes / 2) : kDayFileBytes;
  allMsg_.SetRoom({bound, 1});
}

void HostLogger::ReopenFiles() {
  allMsg_.Reopen();
  impMsg_.Reopen();
  errors_.Reopen();
}

std::unique_ptr<HostLogger> MakeHostLogger(HostKind kind, const Clock& clock,
                                           HostObserver& observer) {
  if (kind == HostKind::Desktop) {
    return std::make_unique<DesktopLogger>(clock, observer);
  }
  return std::make_unique<ServiceLogger>(clock);
}

}  // namespace talvero
