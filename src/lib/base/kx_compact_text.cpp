#include "lib/base/kx_compact_text.h"

#include <initializer_list>
#include <new>
#include <utility>

#include "lib/base/kx_textconv.h"
#include "lib/base/os_heap.h"

namespace {

constexpr int kInner = KxCompactModel::kSymbols - 3;  // inner nodes 0..320
constexpr std::uint16_t kNoParent = 0xFFFF;
constexpr std::uint32_t kRebuildTotal = 32768;

constexpr std::uint16_t kFirstDirect = 256;  // 256..319: the code points 1..64
constexpr std::uint16_t kLastDirect = 319;
constexpr std::uint16_t kMoveWindow = 320;   // same bits 15 and above
constexpr std::uint16_t kMoveWindowFar = 321;
constexpr char32_t kDirectLimit = 65;        // code points below this are coded directly
constexpr char32_t kLargestCoded = 0x7FFFFF;
constexpr std::uint8_t kCounterLimit = 16;

// Two movable 128-character windows and their use counters.
struct Windows {
  char32_t base[2] = {0, 128};
  std::uint8_t uses[2] = {0, 0};
  // The window a move takes: the one used less lately.
  int ToMove() const { return uses[0] >= uses[1] ? 1 : 0; }
  void Count(int w) {
    if (++uses[w] >= kCounterLimit) {
      uses[0] >>= 1;
      uses[1] >>= 1;
    }
  }
};

int Utf8Length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  if (c < 0x200000) return 4;
  if (c < 0x4000000) return 5;
  return 6;
}

struct ModelHolder {
  KxCompactModel* model = KxCompactModel::Create();
  ~ModelHolder() { KxCompactModelFree(model); }
};

// Codes a symbol and updates the model; false (nothing written) when it does not fit.
bool PutSymbol(KxCompactModel* model, KxBitWriter* writer, std::uint16_t symbol) {
  std::uint8_t bits[KxCompactModel::kNodes / 2];
  const int count = model->Code(symbol, bits);
  if (!writer->Put(bits, count)) return false;
  model->Update(symbol);
  return true;
}

}  // namespace

KxCompactModel* KxCompactModel::Create() {
  void* memory = OsHeapAlloc1(sizeof(KxCompactModel));
  if (!memory) return nullptr;
  auto* model = new (memory) KxCompactModel;
  model->BuildAndPrime();
  return model;
}

void KxCompactModelFree(KxCompactModel* model) {
  if (model) OsHeapFree(model);
}

void KxCompactModel::BuildAndPrime() {
  for (int n = kNodes - 1; n > kInner; --n) {
    leaf[n] = 1;
    content[n] = static_cast<std::uint16_t>(kNodes - 1 - n);
    weight[n] = 1;
    leafOf[content[n]] = static_cast<std::uint16_t>(n);
  }
  for (int n = kInner; n >= 0; --n) {
    leaf[n] = 0;
    content[n] = static_cast<std::uint16_t>(n + 1);
    weight[n] = static_cast<std::uint16_t>(weight[2 * n + 2] + weight[2 * n + 3]);
  }
  parent[0] = kNoParent;
  for (int k = 1; k < kNodes / 2; ++k) parent[k] = static_cast<std::uint16_t>(k - 1);
  total = kSymbols;

  // Addresses and hexadecimal identifiers are what the names mostly hold.
  static constexpr std::uint16_t kPrimed[] = {300, 313, 301, 97,  98,  99,  100, 101, 102,
                                              312, 311, 310, 309, 308, 307, 306, 305, 304, 303};
  for (std::uint16_t symbol : kPrimed) {
    for (int i = 0; i < 16; ++i) Update(symbol);
  }
}

void KxCompactModel::Update(std::uint16_t symbol) {
  if (symbol >= kSymbols) return;
  int v = leafOf[symbol];
  for (;;) {
    const std::uint16_t w = ++weight[v];
    if (v >= 2 && weight[v - 1] < w) {
      int u = v - 1;
      while (u > 1 && weight[u - 1] < w) --u;
      // Exchange contents; positions keep their parents.
      std::swap(weight[u], weight[v]);
      std::swap(leaf[u], leaf[v]);
      std::swap(content[u], content[v]);
      for (int at : {u, v}) {
        if (leaf[at]) {
          leafOf[content[at]] = static_cast<std::uint16_t>(at);
        } else {
          parent[content[at]] = static_cast<std::uint16_t>(at);
        }
      }
      v = u;
    }
    if (v <= 1) break;
    v = parent[v >> 1];
  }
  if (++total < kRebuildTotal) return;

  // Halve the statistics and rebuild the tree from the leaves up.
  std::uint16_t symbols[kSymbols];
  std::uint16_t weights[kSymbols];
  int leaves = 0;
  for (int n = 0; n < kNodes; ++n) {
    if (!leaf[n]) continue;
    symbols[leaves] = content[n];
    weights[leaves] = static_cast<std::uint16_t>((weight[n] + 1) / 2);
    ++leaves;
  }
  const int to = kNodes - leaves;
  for (int i = 0; i < leaves; ++i) {
    leaf[to + i] = 1;
    content[to + i] = symbols[i];
    weight[to + i] = weights[i];
  }
  for (int e = kInner; e >= 0; --e) {
    const std::uint16_t w = static_cast<std::uint16_t>(weight[2 * e + 2] + weight[2 * e + 3]);
    int k = e;
    while (k + 1 < kNodes && weight[k + 1] > w) {
      weight[k] = weight[k + 1];
      leaf[k] = leaf[k + 1];
      content[k] = content[k + 1];
      ++k;
    }
    weight[k] = w;
    leaf[k] = 0;
    content[k] = static_cast<std::uint16_t>(e + 1);
  }
  parent[0] = kNoParent;
  for (int n = 0; n < kNodes; ++n) {
    if (leaf[n]) {
      leafOf[content[n]] = static_cast<std::uint16_t>(n);
    } else {
      parent[content[n]] = static_cast<std::uint16_t>(n);
    }
  }
  total = static_cast<std::uint32_t>(weight[0]) + weight[1];
}

int KxCompactModel::Code(std::uint16_t symbol, std::uint8_t* bits) const {
  if (symbol >= kSymbols) return 0;
  std::uint8_t reversed[kNodes / 2];
  int count = 0;
  int v = leafOf[symbol];
  for (;;) {
    reversed[count++] = static_cast<std::uint8_t>(v & 1);
    if (v <= 1 || count == kNodes / 2) break;
    v = parent[v >> 1];
  }
  for (int i = 0; i < count; ++i) bits[i] = reversed[count - 1 - i];
  return count;
}

bool KxBitWriter::Put(const std::uint8_t* bits, int count) {
  const std::size_t room = static_cast<std::size_t>(end - at) * 8;
  if (count < 0 || bit + static_cast<std::size_t>(count) > room) return false;
  for (int i = 0; i < count; ++i, ++bit) {
    std::uint8_t& byte = at[bit / 8];
    if (bit % 8 == 0) byte = 0;  // the last byte's unused bits are the padding
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
    if (bits[i]) {
      byte = static_cast<std::uint8_t>(byte | mask);
    } else {
      byte = static_cast<std::uint8_t>(byte & ~mask);
    }
  }
  return true;
}

int KxBitReader::Get() {
  if (bit >= bits) return -1;
  const int value = (at[bit / 8] >> (7 - bit % 8)) & 1;
  ++bit;
  return value;
}

int KxCompactDecodeSymbol(KxCompactModel* model, KxBitReader* reader) {
  int pair = 0;
  // A path never repeats a pair, so the walk ends even on a damaged model.
  for (int steps = 0; steps < KxCompactModel::kNodes / 2; ++steps) {
    const int b = reader->Get();
    if (b < 0) return -1;
    const int node = 2 * pair + b;
    if (model->leaf[node]) {
      const std::uint16_t symbol = model->content[node];
      model->Update(symbol);
      return symbol;
    }
    pair = model->content[node];
  }
  return -1;
}

char* Ucs4ToCompactText(char* begin, char* end, const char32_t* text, const char32_t* textEnd) {
  if (!begin || end <= begin) return begin;
  *begin = 0;
  if (!text || textEnd - text <= 1 || text[0] == 0) return begin;
  ModelHolder holder;
  KxCompactModel* model = holder.model;
  if (!model) return Ucs4ToUtf8(begin, end, text, textEnd);

  // The last byte stays free for the terminator.
  KxBitWriter writer{reinterpret_cast<std::uint8_t*>(begin), reinterpret_cast<std::uint8_t*>(end - 1)};
  static constexpr std::uint8_t kMark[2] = {1, 0};
  bool coded = writer.Put(kMark, 2);
  std::size_t utf8Total = 0;
  Windows windows;
  for (const char32_t* p = text; coded && p + 1 < textEnd && *p; ++p) {
    const char32_t c = *p;
    utf8Total += static_cast<std::size_t>(Utf8Length(c));
    if (c > kLargestCoded) {
      coded = false;
      break;
    }
    if (c < kDirectLimit) {
      if (!PutSymbol(model, &writer, static_cast<std::uint16_t>(c + 255))) break;
      continue;
    }
    const char32_t page = c & ~char32_t{127};
    int w;
    if (page == windows.base[0]) {
      w = 0;
    } else if (page == windows.base[1]) {
      w = 1;
    } else {
      w = windows.ToMove();
      char32_t& base = windows.base[w];
      if ((base ^ c) >= 0x8000) {
        if (!PutSymbol(model, &writer, kMoveWindowFar)) break;
        if (!PutSymbol(model, &writer, static_cast<std::uint16_t>((base >> 15) ^ (c >> 15)))) break;
        base = (base & 0x7FFF) | (c & ~char32_t{0x7FFF});
      } else {
        if (!PutSymbol(model, &writer, kMoveWindow)) break;
      }
      if (!PutSymbol(model, &writer, static_cast<std::uint16_t>(((base >> 7) ^ (c >> 7)) & 255)))
        break;
      base = page;
    }
    if (!PutSymbol(model, &writer, static_cast<std::uint16_t>((w << 7) + (c & 127)))) break;
    windows.Count(w);
  }
  if (coded && utf8Total != 0) {
    // The end symbol goes in as far as it fits; a reader also stops at the end of input.
    std::uint8_t bits[KxCompactModel::kNodes / 2];
    const int count = model->Code(KxCompactModel::kEndSymbol, bits);
    for (int i = 0; i < count && writer.Put(bits + i, 1); ++i) {
    }
    const std::size_t length = writer.Bytes();
    if (length <= utf8Total) {
      begin[length] = 0;
      return begin + length;
    }
  }
  return Ucs4ToUtf8(begin, end, text, textEnd);
}

char32_t* CompactTextToUcs4(char32_t* begin, char32_t* end, const char* text,
                            const char* textEnd) {
  if (!begin || end <= begin) return begin;
  *begin = 0;
  if (!text || textEnd - text <= 1) return begin;
  const auto first = static_cast<std::uint8_t>(text[0]);
  if (first < 0x80 || first > 0xBF) return Utf8ToUcs4(begin, end, text, textEnd);

  ModelHolder holder;
  KxCompactModel* model = holder.model;
  if (!model) return begin;
  KxBitReader reader{reinterpret_cast<const std::uint8_t*>(text),
                     static_cast<std::size_t>(textEnd - text - 1) * 8};
  if (reader.Get() != 1 || reader.Get() != 0) return begin;

  Windows windows;
  char32_t* out = begin;
  char32_t* const last = end - 1;
  // A symbol out of place gives 'X'; an end symbol among them still ends the text.
  auto misplaced = [&](int symbol) {
    if (symbol >= KxCompactModel::kEndSymbol) return false;
    *out++ = 'X';
    return true;
  };
  while (out < last) {
    const int s = KxCompactDecodeSymbol(model, &reader);
    if (s < 0) break;
    if (s >= kFirstDirect && s <= kLastDirect) {
      *out++ = static_cast<char32_t>(s - 255);
      continue;
    }
    if (s >= KxCompactModel::kEndSymbol) break;
    int symbol = s;
    if (s == kMoveWindow || s == kMoveWindowFar) {
      const int w = windows.ToMove();
      char32_t& base = windows.base[w];
      int t = KxCompactDecodeSymbol(model, &reader);
      if (t < 0) break;
      if (s == kMoveWindowFar) {
        if (t < 1 || t > 255) {
          if (!misplaced(t)) break;
          continue;
        }
        base = (base & 0x7FFF) | ((((base >> 15) ^ static_cast<char32_t>(t))) << 15);
        t = KxCompactDecodeSymbol(model, &reader);
        if (t < 0) break;
      }
      if (t >= 256 || (s == kMoveWindow && t == 0)) {
        if (!misplaced(t)) break;
        continue;
      }
      base ^= static_cast<char32_t>(t) << 7;
      symbol = KxCompactDecodeSymbol(model, &reader);
      if (symbol < 0) break;
      if (symbol >= 256 || (symbol >> 7) != w) {
        if (!misplaced(symbol)) break;
        continue;
      }
    }
    const int w = symbol >> 7;
    const char32_t c = windows.base[w] + static_cast<char32_t>(symbol & 127);
    windows.Count(w);
    *out++ = c < kDirectLimit ? U'X' : c;
  }
  *out = 0;
  return out;
}
