#include "lib/base/kx_compact_text.h"

char* Ucs4ToCompactText(char* begin, char* end, const char32_t*, const char32_t*) {
  if (begin && begin < end) *begin = 0;
  return begin;
}
char32_t* CompactTextToUcs4(char32_t* begin, char32_t* end, const char*, const char*) {
  if (begin && begin < end) *begin = 0;
  return begin;
}
KxCompactModel* KxCompactModel::Create() { return nullptr; }
void KxCompactModel::BuildAndPrime() {}
void KxCompactModel::Update(std::uint16_t) {}
int KxCompactModel::Code(std::uint16_t, std::uint8_t*) const { return 0; }
void KxCompactModelFree(KxCompactModel*) {}
bool KxBitWriter::Put(const std::uint8_t*, int) { return false; }
int KxBitReader::Get() { return -1; }
int KxCompactDecodeSymbol(KxCompactModel*, KxBitReader*) { return -1; }
