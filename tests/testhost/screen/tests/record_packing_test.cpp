// The opening screen sent while it is being encoded: records gathered one command at a time,
// and an encoding done a row of blocks at a time, give what one pass gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "screen/bitmap_encoder.h"
#include "screen/chain_cases.h"
#include "screen/scenes.h"

namespace pgr_testhost::screen {
namespace {

// Every record holds whole commands in their order, is within the size, and was closed only
// because the next command did not fit.
TEST(RecordPacking, RecordsHoldWholeCommandsAndCloseOnlyWhenTheNextDoesNotFit) {
  struct PackCase {
    std::size_t maxRecord;
    std::size_t largest;  // the largest command drawn
  };
  const PackCase cases[] = {{1, 1}, {7, 7}, {64, 20}, {41999, 6000}, {41999, 41999}};
  std::mt19937 rng(7);
  for (const PackCase& c : cases) {
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE("max " + std::to_string(c.maxRecord) + ", round " + std::to_string(round));
      std::vector<Bytes> commands(rng() % 60);
      for (Bytes& command : commands) {
        command.resize(1 + rng() % c.largest);
        for (auto& b : command) b = static_cast<std::uint8_t>(rng());
      }
      RecordPacker packer(c.maxRecord);
      std::vector<Bytes> records;
      std::vector<std::size_t> closedBy;  // the command whose Add closed each record
      for (std::size_t i = 0; i < commands.size(); ++i) {
        if (auto r = packer.Add(commands[i])) {
          records.push_back(std::move(*r));
          closedBy.push_back(i);
        }
      }
      if (auto r = packer.Finish()) records.push_back(std::move(*r));
      EXPECT_FALSE(packer.Finish()) << "a second Finish gave a record";
      EXPECT_EQ(records, PackRecords(commands, c.maxRecord));

      std::size_t next = 0;
      for (std::size_t k = 0; k < records.size(); ++k) {
        const Bytes& record = records[k];
        ASSERT_FALSE(record.empty());
        EXPECT_LE(record.size(), c.maxRecord);
        // The record is commands next, next + 1, ... laid end to end.
        std::size_t at = 0;
        while (at < record.size()) {
          ASSERT_LT(next, commands.size()) << "record " << k << " holds more than was given";
          const Bytes& command = commands[next];
          ASSERT_LE(at + command.size(), record.size()) << "command " << next << " spans two records";
          ASSERT_TRUE(std::equal(command.begin(), command.end(), record.begin() + static_cast<std::ptrdiff_t>(at)));
          at += command.size();
          ++next;
        }
        if (k < closedBy.size()) {
          EXPECT_EQ(closedBy[k], next) << "record " << k << " was closed by another command than the one after it";
          EXPECT_GT(record.size() + commands[next].size(), c.maxRecord) << "record " << k << " closed with room left";
        }
      }
      EXPECT_EQ(next, commands.size()) << "commands were lost";
    }
  }
  RecordPacker packer(4);
  EXPECT_THROW(packer.Add(Bytes(5, 1)), std::length_error);
}

class RowByRowEncoding : public ::testing::TestWithParam<ChainCase> {};

// The blocks the encoder names, encoded a row at a time, give byte for byte the commands of
// one EncodeChanges: for the opening screen and for a later change, so that the encoder's
// state carried from block to block (cache, references, work states) is the same.
TEST_P(RowByRowEncoding, GivesTheCommandsOfOnePass) {
  const EncoderSettings& s = GetParam().settings;
  Framebuffer fb(s.width, s.height, s.colourBits);
  MakeScene("desktop", 3)->Draw(fb, 0);
  BitmapEncoder whole(s);
  BitmapEncoder rows(s);
  ASSERT_EQ(whole.Start(fb), rows.Start(fb));
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    if (frame == 1) NoiseRect(fb, {s.width / 4, s.height / 4, s.width / 2, s.height / 3}, 11);
    if (frame == 2) FillRect(fb, {0, 0, s.width, s.height / 2}, 0x336699);
    const std::vector<int> blocks = rows.ChangedBlocks(fb);
    const std::vector<Bytes> expected = whole.EncodeChanges(fb);
    std::vector<Bytes> got;
    const std::size_t row = static_cast<std::size_t>(rows.geometry().columns);
    for (std::size_t at = 0; at < blocks.size(); at += row) {
      const std::vector<int> part(blocks.begin() + static_cast<std::ptrdiff_t>(at),
                                  blocks.begin() + static_cast<std::ptrdiff_t>(std::min(at + row, blocks.size())));
      for (Bytes& c : rows.EncodeBlocks(fb, part, false)) got.push_back(std::move(c));
    }
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "command " << i;
    EXPECT_TRUE(rows.ChangedBlocks(fb).empty()) << "blocks still differ after they were sent";
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, RowByRowEncoding, ::testing::ValuesIn(ChainCases()),
                         [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace pgr_testhost::screen
