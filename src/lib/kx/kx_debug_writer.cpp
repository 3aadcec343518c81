#include "lib/kx/kx_debug_writer.h"

#include <cerrno>
#include <cstdarg>

#include "lib/kx/kx_system_internal.h"
#include "platform/sys/error.h"

using kx_detail::Utf8Of;

KxDebug::KxDebug(const WCHAR* path, bool keepOpen) : keepOpen_(keepOpen) {
  if (path && !Utf8Of(path, &path_)) path_.clear();
}

KxDebug::~KxDebug() {
  if (stream_) std::fclose(stream_);
}

bool KxDebug::Write(const char* text) {
  if (!text || path_.empty()) return false;
  if (!stream_) {
    stream_ = std::fopen(path_.c_str(), "ae");
    if (!stream_) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  const bool ok = std::fputs(text, stream_) >= 0 && std::fflush(stream_) == 0;
  if (!keepOpen_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  return ok;
}

bool KxDebug::Write(const WCHAR* text) {
  std::string narrow;
  if (!text || !Utf8Of(text, &narrow)) return false;
  return Write(narrow.c_str());
}

bool KxDebug::Printf(const char* format, ...) {
  if (!format) return false;
  char buffer[4096];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return Write(buffer);
}
