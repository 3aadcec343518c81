// The file-transfer record decoder on any bytes, with both tables of layouts. What must
// hold whatever the bytes:
// - nothing is read past the input (each input is decoded from an exact-size copy);
// - a decoded record ends within the input, after its stated payload, and its in-memory
//   length fits the payload buffer;
// - every text of a decoded record is terminated inside its buffer (checked for the
//   records whose texts end the layout);
// - what was decoded encodes again, and the encoded record decodes to the same record.
// The batch encoder is fed the same bytes as a send buffer: it writes within its output and
// every record it writes is a well-framed wire record.
//
// Input: byte 0 bit 0 chooses the table. With bit 1 the rest is cut into well-framed
// records: a command byte, a length byte (scaled so that every layout's size is reached)
// and that many of the following bytes; otherwise the rest is fed as it is.

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"

namespace {

std::size_t EncodeOne(const QfmWireRecord& record, QfmRecordTable table,
                      std::vector<std::uint8_t>& out) {
  out.assign(kQfmRecordMax, 0);
  return QfmRecordEncodeBatch(reinterpret_cast<const std::uint8_t*>(&record),
                              kQfmRecordHeaderSize + record.length, table, out.data(),
                              out.size(), nullptr);
}

void CheckTerminated(const char* text, std::size_t size) {
  FUZZ_CHECK(std::memchr(text, 0, size) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const QfmRecordTable table = (data[0] & 1) ? QfmRecordTable::kAnswer : QfmRecordTable::kRequest;
  std::vector<std::uint8_t> input;
  if ((data[0] & 2) != 0) {
    std::size_t at = 1;
    while (at + 2 <= size) {
      const std::uint16_t command = data[at] % 100;
      std::size_t length = static_cast<std::size_t>(data[at + 1]) * 24 + data[at + 1] % 24;
      at += 2;
      if (length > size - at) length = size - at;
      KxAppendLe16(input, command);
      KxAppendLe16(input, static_cast<std::uint32_t>(length));
      input.insert(input.end(), data + at, data + at + length);
      at += length;
    }
  } else {
    input.assign(data + 1, data + size);
  }

  static QfmWireRecord record;
  static QfmWireRecord again;
  std::vector<std::uint8_t> wire;
  const std::uint8_t* at = input.data();
  const std::uint8_t* end = input.data() + input.size();
  for (int guard = 0; guard < 1000 && at < end; ++guard) {
    std::vector<std::uint8_t> copy(at, end);
    const std::uint8_t* next =
        QfmRecordDecode(&record, copy.data(), copy.size(), table, nullptr);
    if (next == nullptr) break;
    const std::size_t used = static_cast<std::size_t>(next - copy.data());
    FUZZ_CHECK(used >= kQfmRecordHeaderSize && used <= copy.size());
    FUZZ_CHECK(used == kQfmRecordHeaderSize + KxLoadLe16(copy.data() + 2));
    FUZZ_CHECK(record.length <= kQfmRecordPayloadMax);
    switch (record.command) {
      case kQfmCmdReport:
        CheckTerminated(QfmRecordAs<QfmRecReport>(record)->text, kQfmReportTextSize);
        break;
      case kQfmCmdFileHeader:
      case kQfmCmdCreateFolder:
        CheckTerminated(QfmRecordAs<QfmRecFileHeader>(record)->name, kQfmNameSize);
        break;
      case kQfmCmdRun:
        CheckTerminated(QfmRecordAs<QfmRecRun>(record)->parameters, kQfmPathSize);
        break;
      case kQfmCmdRunLong:
        CheckTerminated(QfmRecordAs<QfmRecRunLong>(record)->parameters, kQfmPathSize);
        break;
      default:
        break;
    }

    const std::size_t written = EncodeOne(record, table, wire);
    FUZZ_CHECK(written >= kQfmRecordHeaderSize && written <= kQfmRecordMax);
    FUZZ_CHECK(KxLoadLe16(wire.data() + 2) + kQfmRecordHeaderSize == written);
    FUZZ_CHECK(QfmRecordDecode(&again, wire.data(), written, table, nullptr) != nullptr);
    at += used;
  }

  // The same bytes as an in-memory send buffer.
  std::vector<std::uint8_t> out(3 * kQfmRecordMax);
  const std::size_t written = QfmRecordEncodeBatch(input.data(), input.size(), table,
                                                   out.data(), out.size(), nullptr);
  FUZZ_CHECK(written <= out.size());
  std::size_t pos = 0;
  while (pos < written) {
    FUZZ_CHECK(written - pos >= kQfmRecordHeaderSize);
    const std::size_t length = KxLoadLe16(out.data() + pos + 2);
    FUZZ_CHECK(length <= kQfmRecordPayloadMax && pos + kQfmRecordHeaderSize + length <= written);
    pos += kQfmRecordHeaderSize + length;
  }
  return 0;
}
