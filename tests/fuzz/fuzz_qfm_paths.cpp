// The conversion of the paths peers send: whatever the text, an accepted path becomes an
// absolute local path without "." or ".." parts that lies below its drive's root, goes to
// the drive form and comes back unchanged; a relative name accepted beneath a destination
// has no part that could lead out.
//
// Input: byte 0 chooses the form; with its low bit set it also picks a drive prefix and
// the other bytes pick from an alphabet of separators, dots and names, so that most
// inputs are paths.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lib/qfm/qfm_fs.h"
#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_paths.h"
#include "platform/sys/error.h"

namespace {

const QfmDriveMap& FuzzQfmMap() {
  static const QfmDriveMap map = QfmDriveMapFromMounts(
      "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /data ext4 rw 0 0\n"
      "/dev/sdc1 /media/usb vfat rw 0 0\nhost:/x /mnt/nfs nfs rw 0 0\n");
  return map;
}

std::string FuzzQfmText(const std::uint8_t* data, std::size_t size) {
  static const char* const kPrefixes[] = {"C:\\", "D:\\", "e:/", "/", "Z:\\", "\\\\", "", "C:"};
  static const char* const kPieces[] = {
      "\\",     "/", "\\",       "/",    ".", "..", "a",     "B",  "data", "media", "usb",
      "%TEMP%", " ", "\xC3\xA4", "\xFF", "*", "?",  "x.txt", "\\", "..",   "C:",    ":"};
  std::string text;
  if (size == 0) return text;
  if ((data[0] & 1) == 0) return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  text = kPrefixes[(data[0] >> 1) % (sizeof kPrefixes / sizeof kPrefixes[0])];
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0xFE) {
      text.push_back('\0');
    } else {
      text += kPieces[data[i] % (sizeof kPieces / sizeof kPieces[0])];
    }
  }
  return text;
}

void FuzzQfmCheckLocal(const std::string& local) {
  FUZZ_CHECK(!local.empty() && local[0] == '/');
  FUZZ_CHECK(local.find('\0') == std::string::npos);
  FUZZ_CHECK(local.find('\\') == std::string::npos);
  FUZZ_CHECK(local == "/" || local.back() != '/');
  FUZZ_CHECK(local.find("//") == std::string::npos);
  const std::string padded = local + "/";
  FUZZ_CHECK(padded.find("/./") == std::string::npos);
  FUZZ_CHECK(padded.find("/../") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = FuzzQfmText(data, size);
  const QfmDriveMap& map = FuzzQfmMap();

  std::string local;
  const DWORD r = QfmPathToLocal(map, text, &local);
  char letter = 0;
  std::vector<std::string> parts;
  DWORD splitError = 0;
  const bool split = QfmSplitPath(text, &letter, &parts, &splitError);
  if (r == 0) {
    FUZZ_CHECK(split);
    FuzzQfmCheckLocal(local);
    if (letter) {
      const QfmDrive* drive = map.Find(letter);
      FUZZ_CHECK(drive != nullptr);
      FUZZ_CHECK(drive->root == "/" || local == drive->root ||
                 local.rfind(drive->root + "/", 0) == 0);
    }
    for (const std::string& p : parts) {
      FUZZ_CHECK(!p.empty() && p != "." && p != "..");
      FUZZ_CHECK(p.find_first_of(std::string("\\/:\0", 4)) == std::string::npos);
    }
    std::string peer, back;
    FUZZ_CHECK(QfmPathToPeer(map, local, &peer) == 0);
    FUZZ_CHECK(peer.size() >= 3 && peer[1] == ':' && peer[2] == '\\');
    FUZZ_CHECK(QfmPathToLocal(map, peer, &back) == 0);
    FUZZ_CHECK(back == local);
  } else {
    FUZZ_CHECK(local.empty());
    FUZZ_CHECK(!split || r == ERROR_PATH_NOT_FOUND);
  }

  std::vector<std::string> beneath;
  if (QfmBeneathParts(text, &beneath)) {
    FUZZ_CHECK(!beneath.empty());
    for (const std::string& p : beneath) {
      FUZZ_CHECK(!p.empty() && p != "." && p != "..");
      FUZZ_CHECK(p.find_first_of(std::string("\\/:\0", 4)) == std::string::npos);
    }
  }

  if (text.find_first_of("*?") == std::string::npos) FUZZ_CHECK(QfmWildcardMatch(text, text));
  FUZZ_CHECK(QfmWildcardMatch("*", text));
  return 0;
}
