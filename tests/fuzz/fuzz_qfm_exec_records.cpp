// The transfer executor of the Guest side on whatever records a Host sends it: headers,
// data, delta records, answers and signature batches in any order and shape. Whatever
// comes, it writes nothing outside the destination of its own request, leaves its source
// files as they were, and holds nothing open once the session ends.
//
// Input: byte 0 selects the Guest's own request (even: the Host sends into the
// destination; odd: the Guest sends its source files), then records: a command byte (an
// index into the records a Host can send), a length byte pair and the payload. A header's
// name is put beneath the destination when its first payload byte is odd, so the
// checks past the path rule get their turn too.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "lib/qfm/qfm_execute.h"
#include "lib/qfm/qfm_open_files.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Sandbox() {
  static const fs::path folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pgr-fuzz-qfm-exec-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Sandbox(), ec);
    });
    const fs::path root(pattern);
    fs::create_directories(root / "dst");
    fs::create_directories(root / "outside");
    fs::create_directories(root / "src");
    for (int i = 0; i < 3; ++i) {
      std::ofstream out(root / "src" / ("f" + std::to_string(i)), std::ios::binary);
      out << std::string(static_cast<std::size_t>(i) * 5000 + 7, static_cast<char>('a' + i));
    }
    fs::create_directory_symlink(root / "outside", root / "dst" / "link");
    return root;
  }();
  return folder;
}

std::string DriveForm(const fs::path& local) {
  std::string text = "C:" + local.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text + "\\";
}

void Ignore(void*, std::uint16_t, const void*, std::uint16_t) {}
std::size_t NoBacklog(void*) { return 0; }
std::uint64_t Clock(void*) {
  static std::uint64_t now = 0;
  return now += 500;
}

const std::uint16_t kCommands[] = {
    kQfmCmdJobWord,
    kQfmCmdDecision,
    kQfmCmdCancelJob,
    kQfmCmdFileHeader,
    kQfmCmdHeaderAnswer,
    kQfmCmdData,
    kQfmCmdEndOfFile,
    kQfmCmdEndOfFileCancelled,
    kQfmCmdFileEndAnswer,
    kQfmCmdDeltaLiteral,
    kQfmCmdMatchedIndex,
    kQfmCmdMatchedBlock,
    kQfmCmdEndOfDelta,
    kQfmCmdSignatures,
    kQfmCmdReadSubState,
    kQfmCmdMatchedRun,
    kQfmCmdAbortFile,
    kQfmCmdUnchangedFile,
    kQfmCmdResend,
    kQfmCmdEndOfSignatures,
    kQfmCmdRunningChecksum,
    kQfmCmdCreateFolder,
    kQfmCmdFolderCreated,
    kQfmCmdPacingAck,
    kQfmCmdExtendedHeaderAnswer,
    kQfmCmdFileDescription,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path& root = Sandbox();
  const std::string destination = DriveForm(root / "dst");
  {
    QfmCopyState copy;
    copy.guestSide = true;
    copy.ports.toPeer = Ignore;
    copy.ports.toUser = Ignore;
    copy.ports.backlog = NoBacklog;
    copy.ports.now = Clock;
    copy.rights.ownAccess = copy.rights.peerAccess = 0x301;
    copy.rights.peerCapabilities = 1;

    QfmWireRecord record;
    QfmRecCopy* request = QfmRecordStart<QfmRecCopy>(record, kQfmCmdCopy);
    const bool hostSends = (data[0] & 1) == 0;
    request->flags = kQfmCopySubfolders | kQfmFlagOverwrite | kQfmCopyNeverAsk |
                     (data[0] & 2 ? kQfmCopyDelta : 0) | (hostSends ? kQfmCopyHostSends : 0);
    std::snprintf(request->source, sizeof(request->source), "%s*.*",
                  DriveForm(root / "src").c_str());
    std::snprintf(request->destination, sizeof(request->destination), "%s", destination.c_str());
    QfmExecDispatch(nullptr, &copy, &record);

    std::size_t at = 1;
    while (at + 3 <= size) {
      QfmWireRecord in;
      in.command = kCommands[data[at] % (sizeof(kCommands) / sizeof(kCommands[0]))];
      std::size_t length = data[at + 1] | (static_cast<std::size_t>(data[at + 2]) << 8);
      at += 3;
      length = std::min<std::size_t>({length, size - at, kQfmRecordPayloadMax});
      in.length = static_cast<std::uint16_t>(length);
      std::memcpy(in.payload, data + at, length);
      at += length;
      if ((in.command == kQfmCmdFileHeader || in.command == kQfmCmdCreateFolder) && length > 0 &&
          (in.payload[0] & 1)) {
        // The name beneath the destination, the rest of the payload after it.
        QfmRecFileHeader header;
        std::memcpy(&header, in.payload, std::min(length, sizeof(header)));
        std::string tail(header.name, strnlen(header.name, sizeof(header.name)));
        std::snprintf(header.name, sizeof(header.name), "%s%s", destination.c_str(), tail.c_str());
        std::memcpy(in.payload, &header, sizeof(header));
        in.length = sizeof(header);
      }
      QfmExecDispatch(nullptr, &copy, &in);
      QfmExecDispatch(nullptr, &copy, nullptr);
    }
    QfmExecSessionEnd(&copy);
    FUZZ_CHECK(QfmOpenFiles().Used() == 0);
  }
  FUZZ_CHECK(fs::is_empty(root / "outside"));
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    (void)entry;
    ++entries;
  }
  FUZZ_CHECK(entries == 3);
  for (int i = 0; i < 3; ++i) {
    const fs::path file = root / "src" / ("f" + std::to_string(i));
    FUZZ_CHECK(fs::exists(file) &&
               fs::file_size(file) == static_cast<std::uintmax_t>(i) * 5000 + 7);
  }
  // The next input starts from an empty destination (and its link).
  for (const auto& entry : fs::directory_iterator(root / "dst")) {
    if (entry.path().filename() != "link") {
      std::error_code ec;
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(entry.path(), ec);
    }
  }
  return 0;
}
