#pragma once
// The records the control raises its file-transfer and file-box events with.

#include <cstdint>
#include <string>

// What a transfer reports, by sub-kind (fields a sub-kind does not fill stay 0).
struct KxTransferStatus {
  std::uint32_t subKind = 0;
  std::uint32_t flag = 0;
  std::uint32_t jobValue = 0;
  std::uint32_t values[5] = {};
  std::uint32_t value16 = 0;
  std::string text;
};

// A file-box action a remote-control session reported.
struct KxFileBoxAction {
  std::uint32_t values[6] = {};
  std::u16string fileName;
  std::u16string toFileName;
};
