#include "reference_decoder.h"

#include <algorithm>

namespace pgr_testhost::screen::testing {
namespace {

std::uint32_t U16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }

bool Stateful(std::uint32_t m) { return m == 3 || m == 4 || m == 7 || m == 13; }

std::uint32_t PlainMethod(std::uint8_t cm) {
  switch (cm) {
    case 1: return 1;
    case 2: return 12;
    case 3: return 13;
    case 8: return 30;
    default: return 31;
  }
}
std::uint32_t FamilyMethod(std::uint8_t cm) {
  switch (cm) {
    case 1: return 10;
    case 2: return 12;
    case 3: return 13;
    default: return 30;
  }
}
bool Asked(std::uint8_t cm) { return cm == 2 || cm == 3 || cm == 8; }

// Undoes the row delta: first to last, each byte XOR the byte a stride before.
void Unrow(Bytes* b, std::size_t stride) {
  for (std::size_t i = stride; i < b->size(); ++i) (*b)[i] ^= (*b)[i - stride];
}
void Row(Bytes* b, std::size_t stride) {
  for (std::size_t i = b->size(); i-- > stride;) (*b)[i] ^= (*b)[i - stride];
}

}  // namespace

ReferenceDecoder::ReferenceDecoder(const EncoderSettings& settings)
    : s_(settings), e_(Effective(settings)),
      g_(BlockGeometry::Of(settings.width, settings.height, e_.bitsPerPixel, settings.blockWidth,
                           settings.blockHeight)) {
  buffer_ = static_cast<std::uint16_t>(std::max(g_.blockBytes, 5100) + 404);
  contextBlock_.assign(KxPackBufferSize(65535) / 8 + 1, 0);
  context_ = KxPackInit(contextBlock_.data(), 65535, nullptr, nullptr, nullptr);
  if (e_.compressMode == 31) {
    KxPackJpegSetup(context_, s_.jpegLevel, g_.blockWidth, g_.blockHeight,
                    static_cast<std::uint32_t>(g_.rowBytes), e_.bitsPerPixel / 8u, true, true);
  }
  KxCompressInitState(&b_);
  screen_.assign(static_cast<std::size_t>(g_.blocks()), Bytes(static_cast<std::size_t>(g_.blockBytes), 0));
  Restart();
}

ReferenceDecoder::~ReferenceDecoder() { KxPackClose(context_); }

void ReferenceDecoder::Restart() {
  KxCompressInitState(&a_);
  CacheSetup setup{e_.cacheMode, s_.cacheSize, s_.cacheStrict,
                   static_cast<std::uint16_t>(g_.blocks()), static_cast<std::uint16_t>(g_.blockBytes)};
  cache_ = std::make_unique<BlockCacheMirror>(setup);
}

std::optional<Bytes> ReferenceDecoder::Unpack(std::uint32_t method, KxCompressState* state,
                                              const Bytes& in) {
  Bytes out(buffer_);
  std::uint16_t length = 0;
  if (!KxUnpack(context_, Stateful(method) ? state : nullptr, method, out.data(), &length,
                buffer_, in.data(), static_cast<std::uint16_t>(in.size()))) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<Bytes> ReferenceDecoder::BlockDecode(const Bytes& packed, std::uint8_t flags) {
  const std::size_t bytes = static_cast<std::size_t>(g_.blockBytes);
  if (packed.empty() || (flags & 0x10)) return std::nullopt;
  if (flags & 3) {
    // A sample of every (k+1)th pixel, repeated to the full block.
    const int f = (flags & 3) + 1;
    const int sw = (g_.blockWidth - 1) / f + 1;
    const int sh = (g_.blockHeight - 1) / f + 1;
    const BlockGeometry sg = BlockGeometry::Of(g_.width, g_.height, g_.bpp, sw, sh);
    auto d = (flags & 0x20) ? Unpack(FamilyMethod(e_.compressMode), &a_, packed)
                            : Unpack(PlainMethod(e_.compressMode), &b_, packed);
    if (!d || d->empty() || d->size() > bytes + 4) return std::nullopt;
    d->resize(static_cast<std::size_t>(sg.blockBytes), 0);
    if ((flags & 0x20) || Asked(e_.compressMode)) Unrow(&*d, static_cast<std::size_t>(sg.rowBytes));
    Bytes out(bytes, 0);
    for (int r = 0; r < g_.blockHeight; ++r) {
      for (int x = 0; x < g_.blockWidth; ++x) {
        SetBlockPixel(g_, &out, x, g_.blockHeight - 1 - r, BlockPixel(sg, *d, x / f, sh - 1 - r / f));
      }
    }
    return out;
  }
  std::optional<Bytes> d;
  bool asked;
  if (flags & 0x20) {
    d = Unpack(FamilyMethod(e_.compressMode), &a_, packed);
    asked = true;
  } else {
    d = Unpack(PlainMethod(e_.compressMode), &b_, packed);
    asked = Asked(e_.compressMode);
  }
  if (!d || d->empty() || d->size() > bytes + 4) return std::nullopt;
  d->resize(bytes, 0);
  if (asked) Unrow(&*d, static_cast<std::size_t>(g_.rowBytes));
  return d;
}

void ReferenceDecoder::Output(int column, int row, Bytes block) {
  block.resize(static_cast<std::size_t>(g_.blockBytes), 0);
  ClearOutside(g_, column, row, &block);
  screen_[static_cast<std::size_t>(row * g_.columns + column)] = std::move(block);
  ++drawn_;
}

bool ReferenceDecoder::Feed(const Bytes& record, std::string* why) {
  std::size_t at = 0;
  while (at < record.size() && record[at] != 0) {
    const std::size_t used = Command(record.data() + at, record.size() - at, why);
    if (used == 0) return false;
    at += used;
  }
  return true;
}

std::size_t ReferenceDecoder::Command(const std::uint8_t* p, std::size_t n, std::string* why) {
  auto fail = [&](const std::string& text) -> std::size_t {
    *why = text + " (code " + std::to_string(p[0]) + ")";
    return 0;
  };
  const std::size_t bytes = static_cast<std::size_t>(g_.blockBytes);
  const std::uint8_t cm = e_.compressMode;
  switch (p[0]) {
    case 19: KxCompressInitState(&b_); return 1;
    case 20:
      if (n < 2 || p[1] != s_.compressLevel) return fail("compress level");
      Restart();
      return 2;
    case 25: return n < 2 ? fail("graphics mode") : 2;
    case 21: {
      if (n < 19) return fail("short header");
      if (Bytes(p, p + 19) != ScreenHeaderCommand(s_)) return fail("header differs");
      headerSeen_ = true;
      palette_.clear();
      Restart();
      return 19;
    }
    case 22: {
      if (n < 3 || n < 3 + U16(p + 1)) return fail("short palette");
      const Bytes packed(p + 3, p + 3 + U16(p + 1));
      Bytes out(2048);
      std::uint16_t length = 0;
      if (!KxUnpack(context_, Stateful(s_.compressLevel) ? &b_ : nullptr, s_.compressLevel,
                    out.data(), &length, 2048, packed.data(), static_cast<std::uint16_t>(packed.size()))) {
        return fail("palette unpack");
      }
      out.resize(length);
      palette_ = out;
      return 3 + packed.size();
    }
    case 23: {
      if (n < 5 || n < 5 + U16(p + 3)) return fail("short 23");
      const int x = p[1];
      const int y = p[2];
      const std::uint16_t index = static_cast<std::uint16_t>(y * g_.columns + x);
      const Bytes payload(p + 5, p + 5 + U16(p + 3));
      if (x >= g_.columns || y >= g_.rows) return fail("23 outside the grid");
      std::optional<Bytes> block;
      if (!s_.enhanced) {
        if (cm == 1) {
          Bytes packed(buffer_);
          std::uint16_t length = 0;
          if (KxPack(context_, nullptr, 2, packed.data(), &length, buffer_, payload.data(),
                     static_cast<std::uint16_t>(payload.size()))) {
            packed.resize(length);
            cache_->Add(index, packed);
          }
          block = payload;
        } else if (cm == 2) {
          cache_->Add(index, payload);
          block = Unpack(2, nullptr, payload);
        } else {
          auto mid = Unpack(7, &b_, payload);
          if (!mid) return fail("23 method 7");
          cache_->Add(index, *mid);
          block = Unpack(2, nullptr, *mid);
        }
      } else {
        if (cache_->mode() == 3) cache_->Add(index, payload);
        block = Unpack(PlainMethod(cm), &b_, payload);
        if (block && Asked(cm)) Unrow(&*block, static_cast<std::size_t>(g_.lineUnit));
        if (block && (cache_->mode() == 1 || cache_->mode() == 2)) cache_->Add(index, *block);
      }
      if (!block || block->size() != bytes) return fail("23 decode");
      Output(x, y, *block);
      return 5 + payload.size();
    }
    case 65: {
      if (!s_.enhanced || cache_->mode() != 2 || cm == 1) return fail("65 outside its chain");
      if (n < 5 || n < 5 + U16(p + 3) || U16(p + 3) < 4) return fail("short 65");
      const int x = p[1];
      const int y = p[2];
      const std::uint16_t index = static_cast<std::uint16_t>(y * g_.columns + x);
      const Bytes payload(p + 9, p + 5 + U16(p + 3));
      auto unpacked = Unpack(12, nullptr, payload);
      if (!unpacked || unpacked->size() != bytes) return fail("65 unpack");
      Bytes block(bytes);
      if (!cache_->XorLookUp(index, p[5], block.data(), unpacked->data(),
                             static_cast<std::uint16_t>(bytes))) {
        return fail("65 entry missing");
      }
      cache_->Add(index, block);
      Output(x, y, block);
      return 5 + U16(p + 3);
    }
    case 33: {
      if (n < 4) return fail("short 33");
      const std::uint16_t index = static_cast<std::uint16_t>(U16(p + 1));
      Bytes entry;
      if (!cache_->LookUp(index, p[3], &entry)) return fail("33 not in cache");
      std::optional<Bytes> block = entry;
      if (!s_.enhanced) block = Unpack(2, nullptr, entry);
      else if (cache_->mode() == 2) cache_->MakeNewest(index, p[3]);
      if (!block || block->size() != bytes) return fail("33 decode");
      Output(index % g_.columns, index / g_.columns, *block);
      return 4;
    }
    case 90: {
      if (n < 6) return fail("short 90");
      const std::uint16_t number = static_cast<std::uint16_t>(U16(p + 1));
      const int x = p[3];
      const int y = p[4];
      Bytes entry;
      std::uint8_t kind = 0;
      std::optional<Bytes> block;
      if (cache_->mode() == 3 || cache_->mode() == 4) {
        if (!cache_->LookUp(number, 0, &entry, &kind)) return fail("90 not in cache");
        if (cache_->mode() == 4) {
          block = BlockDecode(entry, kind);
        } else {
          block = Unpack(PlainMethod(cm), &b_, entry);
          if (block && Asked(cm)) Unrow(&*block, static_cast<std::size_t>(g_.lineUnit));
        }
      } else {
        if (!cache_->LookUp(static_cast<std::uint16_t>(y * g_.columns + x), number, &entry)) {
          return fail("90 not in ring");
        }
        block = Unpack(s_.enhanced ? 1 : 2, nullptr, entry);
      }
      if (!block || block->size() != bytes) return fail("90 decode");
      Output(x, y, *block);
      return 6;
    }
    case 100: {
      if (!e_.enhanced2 || n < 6) return fail("100 without enhanced mode 2");
      const std::uint8_t f = p[1];
      const std::size_t length = U16(p + 2);
      const std::size_t total = 6 + length + ((f & 0x40) ? 2 : 0) + ((f & 0x10) ? 4 : 0);
      if (n < total) return fail("short 100");
      const int x = p[4];
      const int y = p[5];
      const std::uint8_t* q = p + 6;
      std::uint16_t cached = 0;
      if (f & 0x40) {
        cached = static_cast<std::uint16_t>(U16(q));
        q += 2;
      }
      if (f & 0x10) return fail("100 sub-blocks are not sent");
      const Bytes payload(q, q + length);
      if (!payload.empty() && !(f & 0xC0)) cache_->Add(f & 0x33, payload);
      Bytes block(bytes, 0);
      if (!payload.empty()) {
        auto d = BlockDecode(payload, f);
        if (!d) return fail("100 decode");
        block = *d;
      }
      if (f & 0x40) {
        Bytes entry;
        std::uint8_t kind = 0;
        if (!cache_->LookUp(cached, 0, &entry, &kind)) return fail("100 reference not in cache");
        auto reference = BlockDecode(entry, kind);
        if (!reference) return fail("100 reference decode");
        for (std::size_t i = 0; i < std::min(block.size(), reference->size()); ++i) {
          block[i] = static_cast<std::uint8_t>(block[i] + (*reference)[i]);
        }
      }
      if (f & 0x80) {
        const Bytes& shown = screen_[static_cast<std::size_t>(y * g_.columns + x)];
        for (std::size_t i = 0; i < bytes; ++i) block[i] = static_cast<std::uint8_t>(block[i] + shown[i]);
      }
      ClearOutside(g_, x, y, &block);
      Output(x, y, block);
      if (f & 0xC0) {
        Bytes coded = block;
        Row(&coded, static_cast<std::size_t>(g_.rowBytes));
        Bytes packed(buffer_);
        std::uint16_t out = 0;
        const std::uint32_t family = FamilyMethod(cm);
        if (KxPack(context_, Stateful(family) ? &a_ : nullptr, family, packed.data(), &out,
                   buffer_, coded.data(), static_cast<std::uint16_t>(coded.size())) && out) {
          packed.resize(out);
          cache_->Add((f & 0x10) | 0x20, packed);
        }
      }
      return total;
    }
    default: return fail("unexpected command");
  }
}

}  // namespace pgr_testhost::screen::testing
