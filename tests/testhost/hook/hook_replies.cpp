#include "hook/hook_replies.h"

#include <sstream>

namespace pgr_testhost::hook {
namespace {
std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) { return static_cast<std::uint32_t>(Le16(p)) | static_cast<std::uint32_t>(Le16(p + 2)) << 16; }
}  // namespace

bool ReadHookRecords(const std::uint8_t* p, std::size_t n, HookReplies* r, std::string* why) {
  std::size_t at = 0;
  while (at < n) {
    if (n - at < 3) {
      *why = "a record header is cut at byte " + std::to_string(at);
      return false;
    }
    const std::uint8_t op = p[at];
    const std::uint16_t word = Le16(p + at + 1);
    r->order.push_back(op);
    if (op == 31) {
      if (n - at < 13) {
        *why = "the capability record is cut";
        return false;
      }
      const std::uint8_t* q = p + at + 3;
      r->capability = true;
      r->capabilityMark = word;
      r->flags = Le16(q);
      r->colours = static_cast<std::int32_t>(Le32(q + 2));
      r->budgetKiB = Le16(q + 6);
      r->trailer = Le16(q + 8);
      at += 13;
      continue;
    }
    if (op != 7) {
      *why = "opcode " + std::to_string(op) + " is no reply record";
      return false;
    }
    if (n - at - 3 < word) {
      *why = "an opcode-7 record of " + std::to_string(word) + " bytes runs past the message";
      return false;
    }
    const std::uint8_t* q = p + at + 3;
    if (word == 0) {
      if (!r->inventory) {
        *why = "an empty opcode-7 record before any inventory";
        return false;
      }
      r->inventoryClosed = true;
    } else if (word >= 2 && Le16(q) == 0xFE01) {
      if (word != 10) {
        *why = "the resource record has " + std::to_string(word) + " bytes, not 10";
        return false;
      }
      r->resource = true;
      r->resourceWords = {Le16(q), Le16(q + 2), Le16(q + 4)};
      r->resourceTail = Le32(q + 6);
    } else {
      r->inventory = true;
      r->descriptorBytes = Le16(q);
      std::size_t k = 2;
      while (k < word) {
        const std::uint8_t c = q[k++];
        if (c & 0x80) {
          r->absent += c & 0x7F;
        } else {
          r->present += c;
          k += static_cast<std::size_t>(c) * r->descriptorBytes;
        }
      }
      if (k != word) {
        *why = "the inventory's groups run past its record";
        return false;
      }
    }
    at += 3 + word;
  }
  return true;
}

std::string CheckGreeting(const HookReplies& r, int alpha, std::int32_t colours, std::uint16_t budgetKiB) {
  std::ostringstream out;
  if (!r.capability) out << "no capability record; ";
  if (!r.resource) out << "no resource record; ";
  if (!r.inventory) out << "no inventory; ";
  if (r.inventory && !r.inventoryClosed) out << "the inventory is not closed; ";
  if (r.capability) {
    const bool flagsOk = alpha < 0 ? (r.flags == 0x04BF || r.flags == 0x0CBF) : r.flags == (alpha ? 0x0CBF : 0x04BF);
    if (!flagsOk) out << "capability flags 0x" << std::hex << r.flags << std::dec << "; ";
    if (r.capabilityMark != 9) out << "capability record marked " << r.capabilityMark << ", not 9; ";
    if (r.colours != colours) out << "display colours " << r.colours << ", not " << colours << "; ";
    if (r.budgetKiB != budgetKiB) out << "budget " << r.budgetKiB << " KiB, not " << budgetKiB << "; ";
    if (r.trailer != 100) out << "capability trailer " << r.trailer << ", not 100; ";
  }
  if (r.resource && (r.resourceWords != std::vector<std::uint16_t>{0xFE01, 4, 50} || r.resourceTail != 0))
    out << "resource record " << r.resourceWords[1] << "," << r.resourceWords[2] << "," << r.resourceTail << "; ";
  if (r.inventory) {
    if (r.descriptorBytes != 12) out << "inventory descriptors of " << r.descriptorBytes << " bytes; ";
    if (r.absent + r.present > 99) out << "the inventory names " << r.absent + r.present << " entries; ";
  }
  // The greeting's order: capability, resource, inventory.
  std::vector<std::uint8_t> first;
  for (std::uint8_t op : r.order) first.push_back(op);
  if (r.order.size() >= 3 && !(r.order[0] == 31 && r.order[1] == 7 && r.order[2] == 7))
    out << "the greeting does not begin capability, resource, inventory; ";
  return out.str();
}

}  // namespace pgr_testhost::hook
