#pragma once
// The bytes of the clipboard records the clipboard tests hand the Guest and read back.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sys/wire_le.h"
#include "support/test_data.h"

namespace pgr::e2e {

using Bytes = std::vector<std::uint8_t>;

// UTF-16 little-endian with its terminating zero.
inline Bytes Utf16z(const std::u16string& text) { return pgr::test::Utf16LeZ(text); }

// One entry of the clipboard format stream: a registered format by its name, else a
// numbered one.
inline void FormatEntry(Bytes& stream, std::uint16_t number, const std::string& name,
                        const Bytes& data) {
  stream.push_back(static_cast<std::uint8_t>(name.size()));
  if (name.empty()) {
    KxAppendLe16(stream, number);
  } else {
    stream.insert(stream.end(), name.begin(), name.end());
  }
  KxAppendLe32(stream, static_cast<std::uint32_t>(data.size()));
  stream.insert(stream.end(), data.begin(), data.end());
}

inline void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace pgr::e2e
