// The sender's read-ahead: large reads of the file, handed out a record at a time, whatever
// the reads return, and the records a plain copy puts on the wire around its pieces.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "lib/qfm/qfm_transfer.h"
#include "lib/qfm/tests/qfm_execute_test_pair.h"
#include "support/test_wait.h"

namespace {

using namespace qfm_exec_test;

// Everything the read-ahead hands out of `file`, a piece of at most `most` bytes at a time.
std::vector<std::vector<std::uint8_t>> ReadAheadPieces(QfmReadAhead* ahead, QfmFileHandle file,
                                                       std::size_t most) {
  std::vector<std::vector<std::uint8_t>> pieces;
  for (;;) {
    const std::uint8_t* data = nullptr;
    std::uint32_t count = 0;
    EXPECT_EQ(ahead->Next(file, most, &data, &count, 0), 0u);
    if (count == 0) return pieces;
    pieces.emplace_back(data, data + count);
  }
}

void ReadAheadExpectPieces(const std::vector<std::vector<std::uint8_t>>& pieces,
                           const std::vector<std::uint8_t>& bytes, std::size_t most) {
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i + 1 < pieces.size()) {
      ASSERT_EQ(pieces[i].size(), most) << "piece " << i;
    }
    ASSERT_LE(pieces[i].size(), most);
    joined.insert(joined.end(), pieces[i].begin(), pieces[i].end());
  }
  EXPECT_TRUE(joined == bytes) << joined.size() << " bytes of " << bytes.size();
}

// A pipe's reads come back as short as its writer's pieces (each written once the one
// before it is read): the records still have their full length up to the end.
TEST(QfmReadAhead, ShortReadsStillGiveFullRecords) {
  const std::vector<std::uint8_t> bytes = Bytes(2 * QfmReadAhead::kBytes + 1234, 3);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::thread writer([&] {
    std::mt19937 random(4);
    const auto drained = [&] {
      int unread = 0;
      return ::ioctl(ends[0], FIONREAD, &unread) == 0 && unread == 0;
    };
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t piece = std::min<std::size_t>(1 + random() % 5000, bytes.size() - at);
      if (::write(ends[1], bytes.data() + at, piece) != static_cast<ssize_t>(piece)) break;
      at += piece;
      if (!pgr::test::WaitUntil(drained, std::chrono::seconds(10), std::chrono::milliseconds(0))) {
        break;
      }
    }
    ::close(ends[1]);
  });
  QfmReadAhead ahead;
  const auto pieces = ReadAheadPieces(&ahead, ends[0], kQfmDeltaBlock);
  writer.join();
  ::close(ends[0]);
  ReadAheadExpectPieces(pieces, bytes, kQfmDeltaBlock);
}

// After a seek the read-ahead must not hand out what it read before it.
TEST(QfmReadAhead, DropForgetsWhatWasReadBeforeASeek) {
  Scratch scratch;
  const fs::path path = scratch.root() / "file.bin";
  const std::vector<std::uint8_t> bytes = Bytes(3 * QfmReadAhead::kBytes / 2, 5);
  WriteFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  QfmReadAhead ahead;
  const std::uint8_t* data = nullptr;
  std::uint32_t count = 0;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ahead.Next(fd, kQfmDeltaBlock, &data, &count, 0), 0u);
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  ahead.Drop();
  ReadAheadExpectPieces(ReadAheadPieces(&ahead, fd, kQfmDeltaBlock), bytes, kQfmDeltaBlock);
  ::close(fd);
}

TEST(QfmReadAhead, AReadErrorIsReported) {
  QfmReadAhead ahead;
  const std::uint8_t* data = nullptr;
  std::uint32_t count = 7;
  EXPECT_NE(ahead.Next(-1, kQfmDeltaBlock, &data, &count, 0), 0u);
  EXPECT_EQ(count, 0u);
}

// A plain copy sends one full 4096-byte record per step up to the file's last, whichever
// way it goes and however its size falls against the read-ahead's pieces.
TEST(QfmTransferPlain, RecordsAreFullUpToTheLastAcrossReadAheadPieces) {
  const std::size_t sizes[] = {QfmReadAhead::kBytes - 1, QfmReadAhead::kBytes,
                               QfmReadAhead::kBytes + 1, 3 * QfmReadAhead::kBytes + 4097,
                               17 * kQfmDeltaBlock};
  for (const bool hostSends : {false, true}) {
    for (const std::size_t size : sizes) {
      SCOPED_TRACE(std::string(hostSends ? "Host->Guest " : "Guest->Host ") +
                   std::to_string(size));
      Scratch scratch;
      const fs::path source = scratch.root() / "src";
      const fs::path target = scratch.root() / "dst";
      const std::vector<std::uint8_t> bytes = Bytes(size, static_cast<std::uint32_t>(size));
      WriteFile(source / "file.bin", bytes);
      Pair pair;
      std::vector<std::size_t> lengths;
      pair.tap = [&](bool fromGuest, ExecRecord& record) {
        if (fromGuest != hostSends && record.command == kQfmCmdData) {
          lengths.push_back(record.payload.size());
        }
        return true;
      };
      pair.FromUser(kQfmCmdCopy,
                    CopyRequest(Drive(source, true) + "*.*", Drive(target, true),
                                hostSends ? kQfmCopyHostSends : 0));
      ASSERT_TRUE(pair.RunToCopyEnd()) << pair.Describe();
      EXPECT_EQ(pair.EndCode(), 0u);
      EXPECT_TRUE(ReadFile(target / "file.bin") == bytes);
      ASSERT_EQ(lengths.size(), (size + kQfmDeltaBlock - 1) / kQfmDeltaBlock);
      for (std::size_t i = 0; i + 1 < lengths.size(); ++i) ASSERT_EQ(lengths[i], kQfmDeltaBlock);
      EXPECT_EQ(lengths.back(), size - (lengths.size() - 1) * kQfmDeltaBlock);
    }
  }
}

}  // namespace
