/*
 * Stands between the console's web pages and the one ServiceConsole. It sends the console's view
 * to the pages as JSON and turns their JSON requests into calls on the console. The kButtons table
 * maps each caption to its button bit, and it is used both ways: to build each view's "enabled"
 * map and to read a pressed caption back. ViewChanged keeps the last view sent, so pages get a new
 * view only when something changed. LogText reads the end of a log for the log indicators.
 */
#include "hosts/console/console_hub.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "base/safe_file.hpp"
#include "hosts/monitor/monitor_json.hpp"

namespace talvero {
namespace {

using nlohmann::json;

struct ButtonCaption {
  ConsoleButton button;
  std::string_view caption;
};

// The captions must match the page's buttons exactly, because a press is found only by its caption
// text.
constexpr std::array<ButtonCaption, 5> kButtons{{
    {kRunApplication, "Run Application"},
    {kInstallService, "Install Service"},
    {kUninstallService, "Uninstall Service"},
    {kStartService, "Start Service"},
    {kStopService, "Stop Service"},
}};

// A missing or non-string field gives an empty string, so a request with no usable type matches no
// branch and is ignored.
std::string TextField(const json& request, const char* name) {
  const auto it = request.find(name);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

ConsoleHub::ConsoleHub(ServiceConsole& console, PageOutlet& outlet)
    : console_(console), outlet_(outlet) {}

void ConsoleHub::Open(PageId page) {
  outlet_.Send(page, ViewMessage(console_.View()));
  // A page coming up is the console window being shown.
  console_.Activate();
}

void ConsoleHub::Message(PageId page, const json& request) {
  const std::string type = TextField(request, "type");
  if (type == "press") {
    // A caption that is not in kButtons is ignored, and no button is pressed.
    if (const auto button = ButtonOfCaption(TextField(request, "button"))) {
      console_.Press(*button);
    }
  } else if (type == "indicator") {
    const std::string which = TextField(request, "which");
    // Any value other than "error" or "important" is dropped before the console is asked.
    if (which != "error" && which != "important") {
      return;
    }
    const auto log = console_.ClickIndicator(which == "error" ? ConsoleIndicator::Error
                                                              : ConsoleIndicator::Important);
    // The log goes only to the page that clicked. When the console gives no log file, nothing is
    // sent.
    if (log) {
      outlet_.Send(page, {{"type", "log"},
                          {"which", which},
                          {"file", log->filename().string()},
                          {"text", LogText(*log)}});
    }
  } else if (type == "boxOk") {
    console_.BoxAnswered();
  } else if (type == "activate") {
    console_.Activate();
  } else if (type == "close") {
    console_.Close();
  } else if (type == "help") {
    // When HelpAnswer gives nothing, the page gets no reply.
    if (std::optional<json> reply = HelpAnswer(TextField(request, "lang"))) {
      outlet_.Send(page, WithReq(std::move(*reply), request));
    }
  }
}

void ConsoleHub::ViewChanged() {
  const ConsoleView& view = console_.View();
  // sent_ starts empty, so the first call always broadcasts. Open sends to its one page directly
  // and leaves sent_ as it is.
  if (sent_ == view) {
    return;
  }
  sent_ = view;
  outlet_.Broadcast(ViewMessage(view));
}

void ConsoleHub::MonitorStarts() {
  outlet_.Broadcast({{"type", "monitor"}});
}

json ConsoleHub::ViewMessage(const ConsoleView& view) {
  json enabled = json::object();
  for (const ButtonCaption& entry : kButtons) {
    // Each button is enabled when its bit is set in `view.enabled`. For example, a mask holding
    // only kStartService sends true for "Start Service" and false for the other four.
    enabled[std::string(entry.caption)] = (view.enabled & entry.button) != 0;
  }
  json message = {{"type", "view"},
                  {"application", view.application},
                  {"service", view.service},
                  {"serviceLine", view.serviceLine},
                  {"enabled", std::move(enabled)},
                  {"errorIndicator", view.errorIndicator},
                  {"importantIndicator", view.importantIndicator},
                  {"busy", view.busy},
                  {"applicationRunning", view.applicationRunning},
                  {"reason", view.reason}};
  if (view.box) {
    message["box"] = *view.box;
  }
  return message;
}

std::optional<ConsoleButton> ConsoleHub::ButtonOfCaption(std::string_view caption) {
  for (const ButtonCaption& entry : kButtons) {
    if (entry.caption == caption) {
      return entry.button;
    }
  }
  return std::nullopt;
}

std::string ConsoleHub::LogText(const std::filesystem::path& file) {
  // Shown only as a regular file reached without a link: a link planted in
  // the log's place must not show the page another file.
  const FileDescriptor fd = OpenForReading(file);
  struct stat info {};
  if (!fd || ::fstat(fd.Get(), &info) != 0) {
    return fmt::format("{} cannot be read.", file.filename().string());
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  // Worked case: a 307200-byte log has 307200 - 262144 = 45056 bytes skipped, so the last 262144
  // bytes are read. A log of 262144 bytes or less is read whole.
  const uint64_t skipped = size > kLogShownBytes ? size - kLogShownBytes : 0;
  std::string text(static_cast<size_t>(size - skipped), '\0');
  size_t done = 0;
  // Reads at offsets so there is no shared file position. EINTR is retried, and end of file or an
  // error stops the loop; a file that shrinks meanwhile gives shorter text, which the resize below
  // keeps.
  while (done < text.size()) {
    const ssize_t got = ::pread(fd.Get(), text.data() + done, text.size() - done,
                                static_cast<off_t>(skipped + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    done += static_cast<size_t>(got);
  }
  text.resize(done);
  if (skipped > 0) {
    // Starts on a whole line.
    const size_t lineEnd = text.find('\n');
    // When the kept part holds no newline, nothing is erased, and the text keeps its partial first
    // line.
    text.erase(0, lineEnd == std::string::npos ? 0 : lineEnd + 1);
    text.insert(0, fmt::format("({} bytes before these lines are not shown)\n", skipped));
  }
  return text;
}

}  // namespace talvero
