// The script line parser on whatever lines and include files a script brings. What must
// hold:
// - every result is 0 or one of the parser's codes, and the parser keeps it with a column;
// - the error text never shows a LoginPassword value;
// - nothing a line queued (from include files that fail, nest or include themselves) is
//   left for the next line;
// - a line that parses writes back (or is refused as a line that could not carry it) and
//   the written line reads back as the same record.
//
// Input: a byte that picks the line's command (or none), then fragments of the language (a
// byte below the table's size), letters and digits (bytes below 200) and bytes as they
// stand; the separator fragment splits them
// into the rest of the line and up to three include files, which the line names "f1" to
// "f3".

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lib/qfm/qfm_cmd.h"

namespace {

const char* const kFragments[] = {
    "\x1E", "COPY ", "CALL ", "DEL ", "GLOBAL ", "SET ", "RUN ", "WAIT ", " ", "/", "-", "=",
    ",", ";", "\"", "@f1", "@f2", "@f3", "/S", "/Timeout=", "/Copy=H_G", "/OnError=3",
    "C:\\a\\*.*", "Yes", "No", "\n", "\r\n", "\xC3\xA9", "/LoginPassword=pwSECRET", "/Mode=",
    "1000", "\t", "\xE9", "CONNECT ", "BROWSE", "/Encryption1=", "Source=", "Target=", "x",
    "@\"f1\"",
};

const std::uint32_t kCodes[] = {0x101, 0x102, 0x103, 0x201, 0x202, 0x203, 0x204, 0x205,
                                0x206, 0x208, 0x209, 0x20A, 0x20B, 0x20C, 0x301, 0x302,
                                0x401, 0x402, 0x10102, 0x10105, 0x10201};

bool KnownCode(std::uint32_t code) {
  for (std::uint32_t known : kCodes)
    if (code == known) return true;
  return false;
}

std::map<int, QfmCmdValue> Values(const QfmCmd& record) {
  std::map<int, QfmCmdValue> values;
  for (const QfmCmdSlot& slot : record.slots) values[slot.option->id] = slot.value;
  return values;
}

void WriteInclude(const char* name, const std::string* text) {
  if (!text) {
    std::remove(name);
    return;
  }
  std::FILE* file = std::fopen(name, "wb");
  FUZZ_CHECK(file != nullptr);
  std::fwrite(text->data(), 1, text->size(), file);
  std::fclose(file);
}

QfmCmdParser* g_parser = nullptr;
QfmCmd* g_record = nullptr;
QfmCmd* g_back = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Include files are named relative to the current folder: a folder of the run's own.
  const char* base = std::getenv("TMPDIR");
  std::string folder = std::string(base && *base ? base : "/tmp") + "/fuzz_qfm_cmd_XXXXXX";
  if (!mkdtemp(folder.data()) || chdir(folder.c_str()) != 0) std::abort();
  FUZZ_CHECK(QfmCmdParserCreate(&g_parser) == 0);
  FUZZ_CHECK(QfmCmdCreate(&g_record, 63) == 0);
  FUZZ_CHECK(QfmCmdCreate(&g_back, 63) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kCommands[] = {"COPY ", "CALL ", "DEL ", "GLOBAL ", "SET ",
                                          "RUN ",  "WAIT ", "SYNC ", "BROWSE ", ""};
  std::string text = size ? kCommands[data[0] % std::size(kCommands)] : "";
  // Most other bytes become letters and digits, so that values run on and lines get far.
  for (std::size_t i = 1; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b < std::size(kFragments))
      text += kFragments[b];
    else if (b < 200)
      text += "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123456789_.:\\*"[b % 51];
    else
      text += static_cast<char>(b);
  }
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\x1E', from);
    parts.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos || parts.size() == 4) break;
    from = end + 1;
  }
  const char* const names[] = {"f1", "f2", "f3"};
  for (std::size_t i = 0; i < 3; ++i)
    WriteInclude(names[i], i + 1 < parts.size() ? &parts[i + 1] : nullptr);
  const std::string& line = parts[0];

  const std::uint32_t rc = QfmCmdParse(g_parser, line.c_str(), g_record);
  const QfmCmdError error = QfmCmdGetError(g_parser);
  FUZZ_CHECK(error.code == rc);
  if (rc != 0) {
    FUZZ_CHECK(KnownCode(rc));
    FUZZ_CHECK(error.column >= 1);
    FUZZ_CHECK(error.line.find("pwSECRET") == std::string::npos);
    FUZZ_CHECK(g_record->command == nullptr && g_record->slots.empty());
  } else {
    char written[8192];
    const std::uint32_t writeRc = QfmCmdWriteLine(*g_record, written, sizeof written);
    FUZZ_CHECK(writeRc == 0 || writeRc == 0x302);
    if (writeRc == 0) {
      FUZZ_CHECK(QfmCmdParse(g_parser, written, g_back) == 0);
      FUZZ_CHECK(g_back->command == g_record->command);
      FUZZ_CHECK(Values(*g_back) == Values(*g_record));
      FUZZ_CHECK(g_back->comment == g_record->comment);
    }
    // The full form needs every option; without a parent it may miss some.
    const std::uint32_t fullRc = QfmCmdWriteLine(*g_record, true, written, sizeof written);
    FUZZ_CHECK(fullRc == 0 || fullRc == 0x302 || fullRc == 0x402);
  }
  // Whatever the line left, the next one parses alone.
  FUZZ_CHECK(QfmCmdParse(g_parser, "DEL y", g_back) == 0);
  FUZZ_CHECK(g_back->slots.size() == 1 && g_back->slots[0].value.text == "y");
  return 0;
}
