// The file box's reading of what a Host sends: a file name from its file-box action or
// status report, and the size and remaining bytes of a transfer. What must hold whatever
// the bytes:
// - a name is refused, or it is one plain name: no '\' or '/', not "." or "..", no control
//   character, and its local path lies directly in the box folder;
// - the progress lies within 0..100.
//
// Input: the first 16 bytes are the size and the remaining bytes (little-endian), the rest
// the name as UTF-16LE.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_check.h"
#include "lib/base/kx_wire_le.h"
#include "products/winnt/guest/panes/file_box_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool boxSet = [] { return setenv("PgrFileBox", "/tmp/pgr-fuzz-box", 1) == 0; }();
  (void)boxSet;
  if (size >= 16) {
    const int percent = file_box::TransferProgress(KxLoadLe64(data), KxLoadLe64(data + 8));
    FUZZ_CHECK(percent >= 0 && percent <= 100);
    data += 16;
    size -= 16;
  }
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  // A name holding U+0000 ends at it, as the control's text would.
  text = text.substr(0, text.find(u'\0'));
  CString name;
  if (!file_box::HostFileName(CString(text.c_str()), &name)) return 0;
  const std::u16string plain(name.GetString());
  FUZZ_CHECK(!plain.empty() && plain != u"." && plain != u"..");
  for (char16_t c : plain) FUZZ_CHECK(c != u'\\' && c != u'/' && c >= 0x20 && c != 0x7F);
  const std::filesystem::path local(std::u16string(file_box::LocalBoxPath(name).GetString()));
  FUZZ_CHECK(local.lexically_normal().parent_path() == std::filesystem::path("/tmp/pgr-fuzz-box"));
  return 0;
}
