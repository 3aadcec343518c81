#include "files_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/lines/web_text.h"

namespace pgr_testhost::files {

namespace {

// Well-formed UTF-8 only: no overlong forms, surrogates or numbers past U+10FFFF, which a
// strict reader of the journal would refuse.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0) || (c == 0xF0 && second < 0x90) ||
        (c == 0xF4 && second >= 0x90))
      return false;
    i += n;
  }
  return true;
}

}  // namespace

std::string FilesJsonText(const std::string& text) {
  if (IsUtf8(text)) return "\"" + KxJsonEscape(text) + "\"";
  // A peer's text in its code page: each byte above 0x7F as the character of that number,
  // so that the line stays JSON and the bytes can be told.
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += KxJsonEscape(std::string(1, c));
    } else {
      char t[8];
      std::snprintf(t, sizeof t, "\\u%04X", u);
      out += t;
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
