// What a directory (or the hosted service) sends that becomes a file name or a picture:
// domain, Host and computer names, and operating-system texts. Whatever the text:
// - a safe file title is never empty, ".", "..", holds no separator or character a
//   folder entry refuses, is valid UTF-16 and fits a folder entry with room to spare;
// - a name that is already safe keeps its title; any other title holds '#', so no two
//   kinds of name meet;
// - the Host properties path lies directly in the folder given;
// - the Host bits are one device bit and at most one system bit.
//
// Input: the bytes as UTF-16 units (two a unit, low byte first), so every unit, lone
// surrogates among them, is reached.

#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/sys/codepage.h"
#include "products/winnt/guest/framework/host_file_names.h"
#include "products/winnt/guest/panes/dlg_action_network.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string name;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    name += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  const std::u16string title = MakeSafeFileTitle(name);
  FUZZ_CHECK(!title.empty() && title != u"." && title != u"..");
  std::string utf8;
  FUZZ_CHECK(pgr::sys::Utf16ToUtf8String(title, &utf8));
  FUZZ_CHECK(utf8.size() <= 240);
  for (char16_t c : title) {
    FUZZ_CHECK(c >= 0x20 && c != 0x7F && c != u'/' && c != u'\\' && c != u':' && c != u'*' &&
               c != u'?' && c != u'"' && c != u'<' && c != u'>' && c != u'|');
  }
  if (IsSafeFileTitle(name)) {
    FUZZ_CHECK(title == name);
  } else {
    FUZZ_CHECK(title.find(u'#') != std::u16string::npos);
  }
  const std::u16string folder = u"/data/AD/example.test/";
  const std::u16string path = HostPropertiesPath(folder, name);
  FUZZ_CHECK(path.compare(0, folder.size(), folder) == 0);
  FUZZ_CHECK(path.find(u'/', folder.size()) == std::u16string::npos);

  const DWORD bits = NetworkHostBits(name);
  const DWORD device = bits & 0x9;
  FUZZ_CHECK(device == 0x1 || device == 0x8);
  const DWORD system = bits & ~0x9u;
  FUZZ_CHECK((system & (system - 1)) == 0);
  return 0;
}
