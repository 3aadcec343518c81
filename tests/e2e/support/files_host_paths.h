#pragma once
// What tests read of a test Host that serves files: the fields of its "NOTE files" line
// (root, journal, control socket) and the real file behind a path of its simulated volume.

#include <algorithm>
#include <filesystem>
#include <string>

namespace pgr::e2e {

// The value of `key=` in a transcript line, up to the next blank.
inline std::string FilesNoteField(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 1;
  return line.substr(from, line.find(' ', from) - from);
}

// The real path of a Host drive path ("C:\a\b") below the test Host's root, its parts as
// written (in their stored case).
inline std::filesystem::path FilesHostReal(const std::filesystem::path& root, const std::string& path) {
  std::filesystem::path real = root / "volumes" / path.substr(0, 1);
  std::size_t at = 3;
  while (at < path.size()) {
    const std::size_t next = std::min(path.find('\\', at), path.size());
    if (next > at) real /= path.substr(at, next - at);
    at = next + 1;
  }
  return real;
}

}  // namespace pgr::e2e
