#pragma once
// One file-transfer record: a 16-bit command, a 16-bit payload length and at most 5116
// bytes of payload. In a comm object's send buffer and after decoding, the payload is in
// its in-memory form (aligned fields, fixed text buffers); on the line it is in its packed
// wire form. QfmRecordEncodeBatch and QfmRecordDecode translate between the two.

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kQfmRecordHeaderSize = 4;
inline constexpr std::size_t kQfmRecordPayloadMax = 5116;
inline constexpr std::size_t kQfmRecordMax = kQfmRecordHeaderSize + kQfmRecordPayloadMax;

// Header and payload stand together as on the line, so records follow one another in a
// buffer; the payload is 4-byte aligned for the in-memory layouts laid over it.
struct alignas(4) QfmWireRecord {
  std::uint16_t command = 0;
  std::uint16_t length = 0;
  std::uint8_t payload[kQfmRecordPayloadMax] = {};
};
static_assert(sizeof(QfmWireRecord) == kQfmRecordMax);
static_assert(offsetof(QfmWireRecord, payload) == kQfmRecordHeaderSize);

// Which layout table a coder uses: the request table for what a caller sends and a serving
// engine receives, the answer table for the other way. They differ for commands 17 to 28.
enum class QfmRecordTable : std::uint8_t { kRequest, kAnswer };

// Reads one record of at most `available` bytes at `in` into `out`; returns the position
// after its stated payload, or null when the record cannot be read (out->length is then 0,
// or out->command 0 for a record too short for its layout). `who` names the caller in the
// trace.
const std::uint8_t* QfmRecordDecode(QfmWireRecord* out, const std::uint8_t* in,
                                    std::size_t available, QfmRecordTable table,
                                    const void* who);

// Converts the in-memory records standing one after another in [records, records + length)
// into wire form at `out` (room for `capacity` bytes); returns the wire bytes written. A
// damaged batch (short tail, a record above kQfmRecordMax) ends the conversion there: what
// came before it is kept, and `*damaged` (when given) is set.
std::size_t QfmRecordEncodeBatch(const std::uint8_t* records, std::size_t length,
                                 QfmRecordTable table, std::uint8_t* out,
                                 std::size_t capacity, const void* who,
                                 bool* damaged = nullptr);
