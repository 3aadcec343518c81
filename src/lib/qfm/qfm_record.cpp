#include "lib/qfm/qfm_record.h"

#include <cstring>

// The first form: every record travels as it stands in memory.

const std::uint8_t* QfmRecordDecode(QfmWireRecord* out, const std::uint8_t* in,
                                    std::size_t available, QfmRecordTable, const void*) {
  out->length = 0;
  if (available < kQfmRecordHeaderSize) return nullptr;
  std::uint16_t command = static_cast<std::uint16_t>(in[0] | (in[1] << 8));
  std::uint16_t length = static_cast<std::uint16_t>(in[2] | (in[3] << 8));
  if (length > available - kQfmRecordHeaderSize || length > kQfmRecordPayloadMax) return nullptr;
  out->command = command;
  out->length = length;
  std::memcpy(out->payload, in + kQfmRecordHeaderSize, length);
  return in + kQfmRecordHeaderSize + length;
}

std::size_t QfmRecordEncodeBatch(const std::uint8_t* records, std::size_t length,
                                 QfmRecordTable, std::uint8_t* out, std::size_t capacity,
                                 const void*, bool* damaged) {
  std::size_t used = 0;
  std::size_t written = 0;
  if (damaged != nullptr) *damaged = false;
  while (used < length) {
    std::size_t left = length - used;
    std::size_t size = kQfmRecordHeaderSize;
    if (left >= kQfmRecordHeaderSize)
      size += static_cast<std::size_t>(records[used + 2] | (records[used + 3] << 8));
    if (left < kQfmRecordHeaderSize || size > left || size > kQfmRecordMax ||
        size > capacity - written) {
      if (damaged != nullptr) *damaged = true;
      break;
    }
    std::memcpy(out + written, records + used, size);
    used += size;
    written += size;
  }
  return written;
}
