// A script run on whatever records the local service sends it while its lines run: session
// starts, statuses, job starts, reports, ends, confirmation questions and browse answers in
// any order and shape. Whatever comes, the run knows at most two jobs, reads nothing past
// a record, and never shows the LoginPassword of its CALL line.
//
// Input: records, each a selector byte (an index into the commands the service sends), a
// length byte pair and the payload, read with the answer layouts as the line would carry
// them; whenever the running line has ended, the next byte picks the next line.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lib/base/kx_wire_le.h"
#include "lib/qfm/qfm_record.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_script_run.h"

namespace {

constexpr QfmScriptHandle kHandle = 0x51000009;

const char* const kLines[] = {
    "CALL QFM-LOCAL LoginPassword=secretpw",
    "COPY \"/a/*.*\" C:\\b\\ /S",
    "SYNC \"/a/*.*\" C:\\b\\",
    "CLONE \"/a/*.*\" C:\\b\\",
    "RUN \"/bin/true with parameters\"",
    "DEL C:\\x\\*.* /S",
    "BROWSE C:\\x\\*.*",
    "LOGOFF",
    "USERCMD \"SHOWMSG=x\"",
    "CALLEND",
    "SET OnComError=3",
};

const WORD kCommands[] = {1, 2, 3, 4, 33, 38, 40, 41, 44, 46, 48, 50, 52, 55, 57, 59, 61, 63, 97, 99};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QfmScriptSession* run = QfmScriptRunCreate(0, kHandle, QfmScriptNotify{}, nullptr, nullptr);
  FUZZ_CHECK(run != nullptr);
  QfmScriptRunPretendConnected(run);
  QfmScriptRunBeginForTesting(run, kLines[0]);
  std::size_t at = 0;
  std::vector<std::uint8_t> wire(kQfmRecordMax);
  auto record = std::make_unique<QfmWireRecord>();
  while (at + 3 <= size) {
    if (QfmScriptRunState(run) != -1) {
      QfmScriptRunBeginForTesting(run, kLines[data[at++] % (sizeof kLines / sizeof kLines[0])]);
      continue;
    }
    const WORD command = kCommands[data[at] % (sizeof kCommands / sizeof kCommands[0])];
    std::size_t length = KxLoadLe16(data + at + 1) % 1200;
    at += 3;
    if (length > size - at) length = size - at;
    KxStoreLe16(wire.data(), command);
    KxStoreLe16(wire.data() + 2, static_cast<WORD>(length));
    std::memcpy(wire.data() + 4, data + at, length);
    at += length;
    if (QfmRecordDecode(record.get(), wire.data(), 4 + length, QfmRecordTable::kAnswer, nullptr) ==
        nullptr) {
      continue;
    }
    QfmScriptRunReceiveForTesting(run, *record);
    FUZZ_CHECK(QfmScriptRunJobs(run) <= 2);
    QfmScriptRunTakeSent(run);
  }
  for (const QfmScriptStat& stat : QfmScriptStatistics(kHandle))
    FUZZ_CHECK(stat.text.find("secretpw") == std::string::npos);
  QfmScriptRunFree(run);
  return 0;
}
