// Reading a child program's output one line at a time, with a deadline.

#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace pgr::test {

// The next line from `fd` (without its '\n'), keeping what came after it in `pending`; ""
// when none came within `timeoutMs`. At the end of the output, "" or, with `restAtEnd`, what
// was left without a line end. Waits with poll, so the calling thread serves nothing else.
inline std::string ReadLineFrom(int fd, std::string* pending, int timeoutMs, bool restAtEnd = false) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto nl = pending->find('\n');
    if (nl != std::string::npos) {
      std::string line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fd < 0) return {};
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      std::string rest;
      if (restAtEnd) std::swap(rest, *pending);
      return rest;
    }
    pending->append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace pgr::test
