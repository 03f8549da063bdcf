#pragma once

#include <filesystem>
#include <string>

namespace talvero::testing {

// systemd's notification socket, played by a datagram socket of the test.
class NotifySocket {
 public:
  explicit NotifySocket(const std::filesystem::path& path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  const std::filesystem::path& Path() const { return path_; }
  // NOTIFY_SOCKET=path, for the environment of a program the test starts.
  std::string Env() const { return "NOTIFY_SOCKET=" + path_.string(); }
  // The messages that came since the last look, each followed by a line break.
  std::string Received();
  // Every message so far, each followed by a line break.
  std::string All();

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  bool bound_ = false;
  std::string all_;
};

}  // namespace talvero::testing
