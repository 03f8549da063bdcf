/*
 * Binds a Unix datagram socket at the given path and drains it without blocking. Received reads
 * every waiting datagram, ends each with a line break, and adds them to the record that All
 * returns after one more drain.
 */
#include "support/notify_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

namespace talvero::testing {

NotifySocket::NotifySocket(const std::filesystem::path& path)
    : path_(path), fd_(socket(AF_UNIX, SOCK_DGRAM, 0)) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // snprintf caps the copy at sun_path's size and keeps its terminating zero.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

NotifySocket::~NotifySocket() {
  close(fd_);
}

std::string NotifySocket::Received() {
  std::string messages;
  char buffer[512];
  ssize_t n = 0;
  // MSG_DONTWAIT makes recv fail instead of waiting once the queue is empty, which ends the loop.
  while ((n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    messages += std::string(buffer, static_cast<size_t>(n)) + "\n";
  }
  all_ += messages;
  return messages;
}

std::string NotifySocket::All() {
  Received();
  return all_;
}

}  // namespace talvero::testing
