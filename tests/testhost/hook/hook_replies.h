#pragma once
// What a Guest's renderer sends back in hook mode, read by the test Host on its own: the
// '<' messages carry whole renderer records (no length headers): the capability record
// (opcode 31, 10 bytes of payload), the resource record and the bitmap-cache inventory
// (opcode 7, their payload length in bytes 1-2), the inventory closed by an empty
// opcode-7 record.

#include <cstdint>
#include <string>
#include <vector>

#include "hook/hook_wire.h"

namespace pgr_testhost::hook {

struct HookReplies {
  bool capability = false;
  std::uint16_t capabilityMark = 0;  // bytes 1-2 of the capability record
  std::uint16_t flags = 0;
  std::int32_t colours = 0;
  std::uint16_t budgetKiB = 0;
  std::uint16_t trailer = 0;
  bool resource = false;
  std::vector<std::uint16_t> resourceWords;  // three words
  std::uint32_t resourceTail = 0;
  bool inventory = false;
  std::uint16_t descriptorBytes = 0;
  int absent = 0;
  int present = 0;
  bool inventoryClosed = false;
  std::vector<std::uint8_t> order;  // opcodes in arrival order
  bool complete() const { return capability && resource && inventory && inventoryClosed; }
};

// Reads the records of one '<' message. False, with the reason, on a record that does not
// fit or that no renderer sends.
bool ReadHookRecords(const std::uint8_t* p, std::size_t n, HookReplies* replies, std::string* why);

// The greeting against what the Guest must say: capability flags 0x04BF, or 0x0CBF when the
// alpha blend is there (`alpha` < 0: either), the display colours and the budget. Empty
// when it holds, else what differs.
std::string CheckGreeting(const HookReplies& r, int alpha, std::int32_t colours, std::uint16_t budgetKiB);

}  // namespace pgr_testhost::hook
