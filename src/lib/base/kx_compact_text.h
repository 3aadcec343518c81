#pragma once
// Compact coding of short Unicode texts (transport names carry at most 31 bytes of text).
//
// A text is stored coded whenever the coded form is not longer than its UTF-8 form, else as
// UTF-8. A coded text always begins with the bits 1 0 (a byte 0x80..0xBF), which no UTF-8
// text can begin with, so a reader tells the two forms apart by the first byte. The coded
// form models the text as characters of two movable 128-character windows plus escapes, and
// codes the symbols with an adaptive Huffman code primed for digits, a..f and the
// punctuation of addresses.
//
// Ranges follow the text library: a source range counts its terminator cell, so at most
// (source end - source - 1) units are read. A coded text may contain zero bytes, so its
// reader passes the stored length (plus the terminator cell), never a measured one.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

// Writes the coded form when it can be made and is not longer than the UTF-8 form, else
// the UTF-8 form, and a terminating zero; returns the position of that terminator.
char* Ucs4ToCompactText(char* begin, char* end, const char32_t* text, const char32_t* textEnd);
// Decodes a coded text, or a UTF-8 text when the first byte is not 0x80..0xBF; returns the
// position of the terminator written.
char32_t* CompactTextToUcs4(char32_t* begin, char32_t* end, const char* text,
                            const char* textEnd);

// The adaptive code tree: 644 nodes in sibling pairs (2k, 2k + 1); pair k hangs from node
// k - 1, pair 0 from the root. A fresh, primed model serves every text.
struct KxCompactModel {
  static constexpr int kSymbols = 323;
  static constexpr int kNodes = 2 * kSymbols - 2;  // 644
  static constexpr std::uint16_t kEndSymbol = 322;

  std::uint16_t weight[kNodes];    // 15 bits each
  std::uint16_t content[kNodes];   // leaf: the symbol; inner node: its child pair
  std::uint8_t leaf[kNodes];
  std::uint16_t parent[kNodes / 2];  // the node each pair hangs from (0xFFFF: the root)
  std::uint16_t leafOf[kSymbols];
  std::uint32_t total;

  // From the heap; null when it cannot be had. Free with KxCompactModelFree.
  static KxCompactModel* Create();
  void BuildAndPrime();
  void Update(std::uint16_t symbol);
  // The code bits of a symbol, first bit first, into `bits` (room for kNodes / 2 bits);
  // returns their number.
  int Code(std::uint16_t symbol, std::uint8_t* bits) const;
};
void KxCompactModelFree(KxCompactModel* model);

// Bits from the most significant end of each byte.
struct KxBitWriter {
  std::uint8_t* at;
  std::uint8_t* end;
  std::size_t bit = 0;  // bits written
  // Writes all `count` bits (one per byte, 0 or 1) or none; false when they do not fit.
  bool Put(const std::uint8_t* bits, int count);
  std::size_t Bytes() const { return (bit + 7) / 8; }
};
struct KxBitReader {
  const std::uint8_t* at;
  std::size_t bits;     // bits available
  std::size_t bit = 0;
  // 0 or 1, or -1 when the input is exhausted.
  int Get();
};
// Reads one symbol by walking the tree, updating the model; -1 when the input runs out.
int KxCompactDecodeSymbol(KxCompactModel* model, KxBitReader* reader);
