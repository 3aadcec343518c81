#include "screen/screen_knobs.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "screen/scenes.h"

namespace pgr_testhost::screen {
namespace {

void Put16At(Bytes* b, std::size_t at, std::uint32_t v) {
  (*b)[at] = static_cast<std::uint8_t>(v);
  (*b)[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
std::uint32_t Get16At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8;
}

// Where a whole block's length, position and payload sit: 23 (x, y, L) or 100 (flags, L,
// x, y; a whole block never carries the 0x40 entry number).
struct WholeBlock {
  std::size_t lengthAt;
  std::size_t xAt;
  std::size_t payloadAt;
};
WholeBlock Layout(const Bytes& command) {
  if (command.empty()) throw std::logic_error("knob: no block command");
  if (command[0] == 23) return {3, 1, 5};
  if (command[0] == 100 && (command[1] & 0x40) == 0) return {2, 4, 6};
  throw std::logic_error("knob: the encoder gave no whole block");
}

void Append(Bytes* record, const Bytes& more) { record->insert(record->end(), more.begin(), more.end()); }
void Append(Bytes* record, const std::vector<Bytes>& more) {
  for (const Bytes& c : more) Append(record, c);
}

// Deflates in zlib's format, as the Host's drawing stream is.
Bytes Deflated(const Bytes& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), 6) != Z_OK)
    throw std::runtime_error("knob: deflate failed");
  out.resize(size);
  return out;
}

Bytes Sized(std::uint8_t code, const Bytes& body) {
  Bytes c{code, 0, 0};
  Put16At(&c, 1, static_cast<std::uint32_t>(body.size()));
  Append(&c, body);
  return c;
}

}  // namespace

std::vector<int> PaintKnobBlocks(Framebuffer& fb, const BlockGeometry& g, int serial) {
  std::vector<int> blocks;
  const int count = std::min(6, g.blocks());
  for (int i = 0; i < count; ++i) {
    const int b = ((2 * i + 1) * g.blocks()) / (2 * count);
    if (!blocks.empty() && blocks.back() == b) continue;
    blocks.push_back(b);
    const Rect r{(b % g.columns) * g.blockWidth, (b / g.columns) * g.blockHeight, g.blockWidth, g.blockHeight};
    const std::uint32_t paper = 0x203040u + static_cast<std::uint32_t>(serial * 0x1F2D3B + i * 0x0B1711) % 0xC0C0C0u;
    FillRect(fb, r, paper);
    DrawText(fb, r.x + 2, r.y + 4, "K" + std::to_string(serial) + "." + std::to_string(i), 0xFFFFFF, paper, r);
    DrawText(fb, r.x + 2, r.y + 24, "knob", 0x000000, kTransparent, r);
  }
  return blocks;
}

Bytes EarlyRectangle() {
  Bytes c{23, 0, 0, 16, 0};
  for (int i = 0; i < 16; ++i) c.push_back(static_cast<std::uint8_t>(0x40 + i));
  return c;
}

KnobPlan MakeKnob(const std::string& kind, unsigned code, BitmapEncoder* encoder, Framebuffer* fb, int serial,
                  std::size_t maxRecord) {
  BitmapEncoder& enc = *encoder;
  const BlockGeometry& g = enc.geometry();
  const std::vector<int> c = PaintKnobBlocks(*fb, g, serial);
  if (c.size() < 6) throw std::invalid_argument("knob: the screen has too few blocks");
  KnobPlan plan;
  auto normal = [&](std::vector<int> blocks) { return enc.EncodeBlocks(*fb, blocks, false); };
  auto whole = [&](int block) { return enc.EncodeBlocks(*fb, {block}, true).at(0); };
  // Encoded, then taken back: the Guest must not take them.
  auto takenBack = [&](auto make) {
    const auto saved = enc.Save();
    auto made = make();
    enc.Restore(*saved);
    return made;
  };
  auto finish = [&](Bytes record, bool terminate = true) {
    if (terminate) record.push_back(0);
    if (record.size() > maxRecord)
      throw std::invalid_argument("knob: a record of " + std::to_string(record.size()) + " bytes is above " +
                                  std::to_string(maxRecord));
    plan.records.push_back(std::move(record));
  };
  // The blocks that follow, in good records of their own.
  auto rest = [&](std::vector<int> blocks) {
    for (Bytes& r : PackRecords(normal(blocks), maxRecord - 1)) finish(std::move(r));
  };
  const int pre = c[0], victim = c[1], after = c[2];
  const std::vector<int> post{c[3], c[4], c[5]};
  const BlockCacheMirror* cache = enc.cache();
  const bool cacheOn = cache != nullptr && cache->enabled() && enc.effective().cacheMode != 0;

  if (kind == "truncate") {
    Bytes record;
    Append(&record, normal({pre}));
    const Bytes v = takenBack([&] { return whole(victim); });
    // Every byte of the head, every byte of the tail, and some between.
    std::vector<std::size_t> cuts;
    for (std::size_t k = 1; k < v.size() && k <= 24; ++k) cuts.push_back(k);
    for (std::size_t k = v.size() > 8 ? v.size() - 8 : 1; k < v.size(); ++k) cuts.push_back(k);
    for (std::size_t k = 25; k + 8 < v.size(); k += std::max<std::size_t>(1, v.size() / 16)) cuts.push_back(k);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    Append(&record, Bytes(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(cuts.back())));
    finish(std::move(record), false);
    for (std::size_t k : cuts) finish(Bytes(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k)), false);
    rest({after, post[0], post[1], post[2]});
    plan.spoiled = {victim};
    plan.what = "block " + std::to_string(victim) + " (" + std::to_string(v.size()) + " bytes) cut at " +
                std::to_string(cuts.size()) + " places, a record each";
  } else if (kind == "length" || kind == "code100") {
    if (kind == "code100" && enc.effective().enhanced2) throw std::invalid_argument("knob: code100 needs a chain without enhanced mode 2");
    Bytes record;
    Append(&record, normal({pre}));
    const auto saved = enc.Save();
    Bytes v = whole(victim);
    const Bytes a = normal({after}).at(0);
    enc.Restore(*saved);
    const WholeBlock at = Layout(v);
    if (kind == "length") {
      const std::uint32_t length = Get16At(v, at.lengthAt);
      Put16At(&v, at.lengthAt, std::min<std::uint32_t>(0xFFFF, length + static_cast<std::uint32_t>(a.size()) + 17));
      plan.what = "block " + std::to_string(victim) + " with a length past its record, block " + std::to_string(after) + " behind it";
    } else {
      Bytes hundred{100, 0x20, 0, 0, v[at.xAt], v[at.xAt + 1]};
      const Bytes payload(v.begin() + static_cast<std::ptrdiff_t>(at.payloadAt), v.end());
      Put16At(&hundred, 2, static_cast<std::uint32_t>(payload.size()));
      Append(&hundred, payload);
      v = std::move(hundred);
      plan.what = "block " + std::to_string(victim) + " as code 100 without enhanced mode 2, block " + std::to_string(after) + " behind it";
    }
    Append(&record, v);
    Append(&record, a);
    finish(std::move(record));
    rest(post);
    plan.spoiled = {victim, after};
  } else if (kind == "zero" || kind == "unknown") {
    Bytes record;
    Append(&record, normal({pre}));
    if (kind == "zero") {
      record.push_back(0);
      plan.what = "a zero byte in command position";
    } else {
      if (code > 255) throw std::invalid_argument("knob: code above 255");
      Append(&record, Bytes{static_cast<std::uint8_t>(code), 1, 2, 3, 4, 5});
      plan.what = "code " + std::to_string(code);
    }
    Append(&record, takenBack([&] { return normal({victim, after}); }));
    finish(std::move(record));
    rest(post);
    plan.spoiled = {victim, after};
    plan.what += " in the middle of a record, blocks " + std::to_string(victim) + " and " + std::to_string(after) + " behind it";
  } else if (kind == "skipped") {
    if (code != 8 && code != 9 && code != 11) throw std::invalid_argument("knob: skipped takes code 8, 9 or 11");
    Bytes record;
    Append(&record, normal({pre}));
    // The body ends in zeros: a Guest that stops two bytes short ends its walk there and
    // loses the blocks behind.
    Bytes body(9, 0xAB);
    body.push_back(0);
    body.push_back(0);
    Append(&record, Sized(static_cast<std::uint8_t>(code), body));
    Append(&record, normal({victim, after}));
    finish(std::move(record));
    rest(post);
    plan.what = "code " + std::to_string(code) + " with 11 bytes, blocks " + std::to_string(victim) + " and " +
                std::to_string(after) + " behind it";
  } else if (kind == "beyond") {
    Bytes record;
    Append(&record, normal({pre}));
    Bytes v = takenBack([&] { return whole(victim); });
    const WholeBlock at = Layout(v);
    if (code == 0) v[at.xAt] = static_cast<std::uint8_t>(g.columns + 1);
    else v[at.xAt + 1] = static_cast<std::uint8_t>(g.rows + 1);
    Append(&record, v);
    finish(std::move(record));
    rest({victim, after, post[0], post[1], post[2]});
    plan.what = std::string("a block at ") + (code == 0 ? "column " + std::to_string(g.columns + 1) : "row " + std::to_string(g.rows + 1)) +
                ", outside the grid";
  } else if (kind == "header" || kind == "level") {
    Bytes record;
    Append(&record, normal({pre}));
    if (kind == "header") {
      Bytes h = ScreenHeaderCommand(enc.settings());
      if (code == 0) {
        Put16At(&h, 1, 0);
        Put16At(&h, 3, 0);
      } else {
        Put16At(&h, 9, 2);
      }
      Append(&record, h);
      plan.what = code == 0 ? "a screen header of zero size" : "a screen header of two colour bits";
    } else {
      Append(&record, CompressLevelCommand(4));
      plan.what = "compress level 4";
    }
    Append(&record, UnpackerResetCommand());
    finish(std::move(record));
    const auto saved = enc.Save();
    rest({victim, after, post[0], post[1], post[2]});
    enc.Restore(*saved);
    plan.what += ", then blocks";
    for (int b = 0; b < g.blocks(); ++b) plan.spoiled.push_back(b);
    plan.needsRestart = true;
  } else if (kind == "cache") {
    if (!cacheOn) throw std::invalid_argument("knob: cache needs a chain with a cache");
    const std::uint8_t mode = enc.effective().cacheMode;
    Bytes reference;
    if (mode == 1 || mode == 2) {
      std::uint16_t entry = 0;
      while (entry < 9 && cache->InBlock(static_cast<std::uint16_t>(victim), entry) != nullptr) ++entry;
      const std::uint32_t block = code == 0 ? static_cast<std::uint32_t>(victim) : static_cast<std::uint32_t>(g.blocks() + 3);
      reference = {33, 0, 0, static_cast<std::uint8_t>(code == 0 ? entry : 0)};
      Put16At(&reference, 1, block);
    } else {
      std::uint32_t slot = 0;
      if (code == 0) {
        slot = cache->tableSize() ? cache->tableSize() - 1 : 0xFFFE;
        while (slot > 0 && cache->At(slot) != nullptr) --slot;
      } else {
        while (slot < cache->tableSize() && cache->At(slot) == nullptr) ++slot;
      }
      reference = {90, 0, 0, static_cast<std::uint8_t>(code == 0 ? victim % g.columns : g.columns + 2),
                   static_cast<std::uint8_t>(victim / g.columns), 0};
      Put16At(&reference, 1, slot);
    }
    Bytes record;
    Append(&record, normal({pre}));
    Append(&record, reference);
    Append(&record, normal({after}));
    finish(std::move(record));
    if (code == 0) {
      rest(post);
      plan.spoiled = {victim};
    } else {
      rest({victim, post[0], post[1], post[2]});
    }
    plan.what = std::string("a reference to ") + (code == 0 ? "an entry that is not there" : "a column outside the grid") +
                " (code " + std::to_string(reference[0]) + "), block " + std::to_string(after) + " behind it";
  } else if (kind == "packed") {
    Bytes record;
    Append(&record, normal({pre}));
    Bytes v = takenBack([&] { return whole(victim); });
    const WholeBlock at = Layout(v);
    const std::size_t payload = v.size() - at.payloadAt;
    if (code == 0) {
      for (std::size_t i = at.payloadAt + payload / 3; i < v.size(); ++i) v[i] ^= 0x5A;
      plan.what = "block " + std::to_string(victim) + " with its packed bytes corrupt";
    } else {
      v.resize(at.payloadAt + payload / 2);
      Put16At(&v, at.lengthAt, static_cast<std::uint32_t>(payload / 2));
      plan.what = "block " + std::to_string(victim) + " with its packed bytes cut to half";
    }
    Append(&record, v);
    Append(&record, normal({after}));
    finish(std::move(record));
    rest(post);
    plan.spoiled = {victim};
    plan.what += ", block " + std::to_string(after) + " behind it";
  } else if (kind == "palette" || kind == "pointer") {
    Bytes record;
    Append(&record, normal({pre}));
    if (kind == "palette") {
      if (fb->bitsPerPixel() > 8) throw std::invalid_argument("knob: palette needs 8 colour bits or fewer");
      if (enc.settings().compressLevel != 2) throw std::invalid_argument("knob: palette packs with compress 2 only");
      std::vector<std::uint64_t> block(KxPackBufferSize(65535) / 8 + 1, 0);
      KxPackContext* context = KxPackInit(block.data(), 65535, nullptr, nullptr, nullptr);
      const Bytes colours = PaletteBytes(*fb);
      Bytes packed(4096);
      std::uint16_t length = 0;
      const bool ok = KxPack(context, nullptr, 2, packed.data(), &length, static_cast<std::uint16_t>(packed.size()),
                             colours.data(), static_cast<std::uint16_t>(colours.size()));
      KxPackClose(context);
      if (!ok || length < 4) throw std::runtime_error("knob: the palette did not pack");
      packed.resize(length / 2);
      Append(&record, PaletteCommand(packed));
      plan.what = "a palette cut to " + std::to_string(packed.size()) + " of its " + std::to_string(length) + " packed bytes";
    } else {
      Bytes shape{24, 32, 0, 32, 0, 0, 0};
      Bytes garbage(48);
      for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
      Put16At(&shape, 5, static_cast<std::uint32_t>(garbage.size()));
      Append(&shape, garbage);
      Append(&record, shape);
      plan.what = "a pointer shape of 48 corrupt packed bytes";
    }
    finish(std::move(record));
    rest({victim, after, post[0], post[1], post[2]});
  } else if (kind == "deflate") {
    Bytes garbage(40);
    for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 91 + 7);
    Bytes large(6000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13 + 5);
    Bytes plain;
    for (int i = 0; i < 200; ++i) Append(&plain, Bytes{6, 0, 2, 0, 0, 0, static_cast<std::uint8_t>(i), 0});
    const Bytes stream = Deflated(plain);
    const Bytes first(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
    const Bytes second(stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2), stream.end());
    Bytes record;
    Append(&record, normal({pre}));
    if (code == 2) Append(&record, GraphicsModeCommand(2));
    Append(&record, Sized(61, garbage));
    Append(&record, Sized(61, large));
    Append(&record, Sized(61, first));
    finish(std::move(record));
    Bytes next = Sized(61, second);
    if (code == 2) Append(&next, GraphicsModeCommand(enc.settings().graphicsMode));
    Append(&next, normal({victim, after}));
    finish(std::move(next));
    rest(post);
    plan.what = std::string("deflated buffers (40 bytes of garbage, 6000 bytes, a stream split in two records)") +
                (code == 2 ? " under drawing commands and back" : " in bitmap mode");
  } else if (kind == "end") {
    Bytes record;
    Append(&record, normal({pre}));
    Append(&record, Bytes{16, 8});
    Append(&record, takenBack([&] { return normal({victim, after}); }));
    finish(std::move(record));
    plan.spoiled = {victim, after};
    plan.endsSession = true;
    plan.what = "the end record in the middle of a frame";
  } else {
    throw std::invalid_argument("knob: unknown kind " + kind);
  }
  return plan;
}

}  // namespace pgr_testhost::screen
