// The browse requests a peer sends to a serving session (listings, icons, file
// information and attributes, new folder, rename, folder size, the scripts' browse), served
// over a simulated Windows volume: every request gets its answers within the record's
// size, a listing ends within a bounded number of steps, and every text field of an answer
// is terminated.
//
// Input: byte 0 picks the request, byte 1 the rights, byte 2 a request's flag or mode;
// the rest spells its paths: most bytes pick a piece of the test tree's names ("C:\\",
// "T", "..", "*.*", ...), the others stand for themselves, and 0xFF starts the second path.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "lib/qfm/qfm_browse.h"
#include "lib/qfm/qfm_session.h"
#include "lib/qfm/qfm_volume.h"

namespace {

struct FuzzQfmBrowseWorld {
  std::string root;
  std::unique_ptr<QfmVolume> volume;

  FuzzQfmBrowseWorld() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-qfm-browse-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
    root = pattern;
    volume = std::make_unique<QfmVolume>(root + "/host", QfmVolumeStandardDrives(2));
    QfmFsUse(volume.get());
    QfmCreateFolder("C:\\T", 0);
    QfmCreateFolder("C:\\T\\a", 0);
    QfmCreateFolder("C:\\T\\a\\b", 0);
    for (const char* name : {"C:\\T\\f.txt", "C:\\T\\a\\g.bin", "D:\\h.doc"}) {
      QfmFileHandle f = kQfmInvalidFile;
      if (QfmFileCreate(name, &f, 0) == 0) QfmFileClose(f, 0);
    }
  }
  ~FuzzQfmBrowseWorld() {
    QfmFsUse(nullptr);
    volume.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

FuzzQfmBrowseWorld& World() {
  static FuzzQfmBrowseWorld world;
  return world;
}

struct FuzzQfmBrowseSink {
  int answers = 0;
  WORD last = 0;
  std::size_t lastLength = 0;
  static void Keep(void* argument, WORD command, const void* data, WORD length, bool) {
    FUZZ_CHECK(length <= kQfmRecordPayloadMax);
    FUZZ_CHECK(length == 0 || data != nullptr);
    FuzzQfmBrowseSink* sink = static_cast<FuzzQfmBrowseSink*>(argument);
    ++sink->answers;
    sink->last = command;
    sink->lastLength = length;
    // A listing entry's names end with their zero inside the stated length.
    if ((command == kQfmCmdFolders || command == kQfmCmdFiles) && length > 0) {
      FUZZ_CHECK(static_cast<const BYTE*>(data)[length - 1] == 0);
    }
  }
};

bool Terminated(const char* field, std::size_t size) { return memchr(field, 0, size) != nullptr; }

// The request's texts from the input: pieces of names the tree has, and raw bytes.
void Spell(const std::uint8_t* data, std::size_t size, std::string* first, std::string* second) {
  static const char* const kPieces[] = {"C:\\",  "D:\\",  "E:\\",  "N:\\",  "T",   "a",   "b",
                                        "\\",    "/",     "..",    ".",     "*.*", "*",   "?",
                                        "f.txt", "g.bin", "h.doc", "<DIR>", "\t",  "new", "%TEMP%"};
  constexpr std::size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::string* out = first;
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b == 0xFF) {
      out = second;
    } else if (b < 0xC0) {
      *out += kPieces[b % kCount];
    } else {
      *out += static_cast<char>(b - 0x40);
    }
  }
}

void Put(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  World();
  QfmTransferSession session;
  session.rules.firstToken = data[1] & 0x3;
  session.rules.secondToken = 2;
  QfmBrowseState state;
  state.rights = (data[1] & 0x4 ? kQfmRightWrite : 0) | (data[1] & 0x8 ? kQfmRightRead : 0);
  state.peerCapabilities = data[1] & 0x10 ? kQfmPeerKnownFolders : 0;
  state.browseFolder = "C:\\T\\";

  const BYTE flag = size > 2 ? data[2] : 0;
  std::string first, second;
  if (size > 3) Spell(data + 3, size - 3, &first, &second);
  FuzzQfmBrowseSink counted;
  const QfmAnswerSink sink{&FuzzQfmBrowseSink::Keep, &counted};

  switch (data[0] % 10) {
    case 0:
    case 1: {
      QfmReqPath request;
      Put(request.path, kQfmFolderSize, first);
      int steps = 0;
      const bool folders = data[0] % 10 == 0;
      while (folders ? QfmServeFolders(&session, &state, request, sink)
                     : QfmServeFiles(&session, &state, request, sink)) {
        FUZZ_CHECK(++steps < 100);
      }
      FUZZ_CHECK(counted.answers == steps + 1);
      FUZZ_CHECK(counted.last == kQfmCmdStatus || counted.lastLength == 0);
      break;
    }
    case 2: {
      QfmReqPath request;
      Put(request.path, sizeof(request.path), first);
      QfmServeIcon(&session, &state, request, sink);
      FUZZ_CHECK(counted.answers == 1 && counted.lastLength == 2);
      break;
    }
    case 3: {
      QfmReqFileInfo request;
      request.flag = flag;
      Put(request.path, sizeof(request.path), first);
      QfmWireRecord answer;
      const QfmAnswerSink keep{
          [](void* argument, WORD command, const void* bytes, WORD length, bool) {
            auto* record = static_cast<QfmWireRecord*>(argument);
            record->command = command;
            record->length = length;
            std::memcpy(record->payload, bytes, length);
          },
          &answer};
      QfmServeFileInfo(&session, &state, request, keep);
      FUZZ_CHECK(answer.command == kQfmCmdFileInfo);
      const auto* info = QfmRecordAs<QfmAnsFileInfo>(answer);
      FUZZ_CHECK(Terminated(info->folder, sizeof(info->folder)));
      FUZZ_CHECK(Terminated(info->name, sizeof(info->name)));
      FUZZ_CHECK(Terminated(info->shortName, sizeof(info->shortName)));
      break;
    }
    case 4: {
      QfmReqNewFolder request;
      Put(request.path, sizeof(request.path), first);
      QfmServeNewFolder(&session, &state, request, sink);
      FUZZ_CHECK(counted.answers == 1 && counted.last == kQfmCmdNewFolder);
      break;
    }
    case 5: {
      QfmReqRename request;
      Put(request.oldPath, sizeof(request.oldPath), first);
      Put(request.newPath, sizeof(request.newPath), second);
      QfmServeRename(&session, &state, request, sink);
      FUZZ_CHECK(counted.answers == 1 && counted.last == kQfmCmdRename);
      break;
    }
    case 6: {
      QfmReqFolderSize request;
      request.flag = flag % 3;
      Put(request.path, sizeof(request.path), first);
      // Continue the walk as a pane would until it says it is through.
      for (int step = 0; step < 200; ++step) {
        QfmServeFolderSize(&session, &state, request, sink);
        FUZZ_CHECK(counted.last == kQfmCmdFolderSize);
        if (!state.sizeWalk.running) break;
      }
      FUZZ_CHECK(state.sizeWalk.searches.size() <= kQfmWalkDepthMax);
      break;
    }
    case 7:
    case 8: {
      QfmRecPathRequest request;
      request.word1 = 7;
      request.word3 = flag % 6;
      Put(request.path, sizeof(request.path), first);
      CMExecuteBrowse(&session, &state, request, sink);
      request.word3 = kQfmBrowseNext;
      CMExecuteBrowse(&session, &state, request, sink);
      FUZZ_CHECK(counted.answers == 2 && counted.last == kQfmCmdBrowseAnswer);
      break;
    }
    default:
      QfmServeDrives(&session, &state, sink);
      QfmServeDriveInfo(&session, &state, sink);
      FUZZ_CHECK(counted.answers == 2);
      break;
  }
  return 0;
}
