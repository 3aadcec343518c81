#include "files_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pgr_testhost::files {

std::string FilesJsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          char t[8];
          std::snprintf(t, sizeof t, "\\u%04X", u);
          out += t;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string FilesHexBytes(const std::uint8_t* bytes, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

FilesJournal::~FilesJournal() {
  if (fd_ >= 0) close(fd_);
}

bool FilesJournal::Open(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "journal " + path + ": " + std::strerror(errno);
    return false;
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  seq_ = 0;
  path_ = path;
  return true;
}

void FilesJournal::Write(const std::string& kind, const std::string& fields) {
  std::lock_guard<std::mutex> hold(lock_);
  if (fd_ < 0) return;
  std::string line = "{\"seq\":" + std::to_string(++seq_) + ",\"kind\":" + FilesJsonText(kind);
  if (!fields.empty()) line += "," + fields;
  line += "}\n";
  // One write per line, so that a reader never sees half of one (O_APPEND).
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void FilesJournal::Record(const char* direction, const std::uint8_t* bytes, std::size_t count) {
  const unsigned command = count >= 2 ? static_cast<unsigned>(bytes[0] | bytes[1] << 8) : 0;
  Write("record", "\"dir\":" + FilesJsonText(direction) + ",\"command\":" + std::to_string(command) +
                      ",\"bytes\":" + std::to_string(count) + ",\"hex\":\"" + FilesHexBytes(bytes, count) + "\"");
}

}  // namespace pgr_testhost::files
