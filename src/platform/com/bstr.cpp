#include "platform/com/com_types.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kPrefix = sizeof(DWORD);
// The byte length is kept in 32 bits, and the block also holds the prefix and the zero.
constexpr UINT kMaxBytes = 0xFFFFFFFFu - kPrefix - sizeof(OLECHAR);

BSTR AllocBytes(const void* data, UINT bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // One extra byte beyond the zero character keeps an odd byte count zero-terminated as
  // a character too.
  auto* block = static_cast<BYTE*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR) + 1));
  if (block == nullptr) return nullptr;
  const DWORD length = bytes;
  std::memcpy(block, &length, kPrefix);
  BYTE* text = block + kPrefix;
  if (data != nullptr) {
    std::memcpy(text, data, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  std::memset(text + bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

DWORD ByteLength(BSTR bstr) {
  DWORD length;
  std::memcpy(&length, reinterpret_cast<const BYTE*>(bstr) - kPrefix, kPrefix);
  return length;
}

std::size_t ZeroTerminatedLength(const OLECHAR* text) {
  std::size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = ZeroTerminatedLength(text);
  if (n > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(text, static_cast<UINT>(n * sizeof(OLECHAR)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(text, length * static_cast<UINT>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) { return AllocBytes(bytes, length); }

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
  if (bstr == nullptr) return FALSE;
  BSTR fresh = SysAllocStringLen(text, length);
  if (fresh == nullptr) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (text == nullptr) return SysReAllocStringLen(bstr, nullptr, 0);
  const std::size_t n = ZeroTerminatedLength(text);
  if (n > kMaxBytes / sizeof(OLECHAR)) return FALSE;
  return SysReAllocStringLen(bstr, text, static_cast<UINT>(n));
}

void SysFreeString(BSTR bstr) {
  if (bstr == nullptr) return;
  std::free(reinterpret_cast<BYTE*>(bstr) - kPrefix);
}

UINT SysStringLen(BSTR bstr) { return bstr == nullptr ? 0 : ByteLength(bstr) / sizeof(OLECHAR); }
UINT SysStringByteLen(BSTR bstr) { return bstr == nullptr ? 0 : ByteLength(bstr); }

namespace pgr::com {

std::u16string_view BstrView(BSTR bstr) { return {bstr == nullptr ? u"" : bstr, SysStringLen(bstr)}; }

BSTR BstrFrom(std::u16string_view text) {
  if (text.size() > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  // An empty view may carry a null pointer; the BSTR is still a real empty string.
  return AllocBytes(text.empty() ? nullptr : text.data(),
                    static_cast<UINT>(text.size() * sizeof(OLECHAR)));
}

Bstr::Bstr(std::u16string_view text) : bstr_(BstrFrom(text)) {}

Bstr Bstr::Attach(BSTR bstr) {
  Bstr b;
  b.bstr_ = bstr;
  return b;
}

Bstr::Bstr(const Bstr& other)
    : bstr_(other.bstr_ == nullptr
                ? nullptr
                : SysAllocStringByteLen(reinterpret_cast<const char*>(other.bstr_),
                                        SysStringByteLen(other.bstr_))) {}

Bstr::Bstr(Bstr&& other) noexcept : bstr_(std::exchange(other.bstr_, nullptr)) {}

Bstr& Bstr::operator=(Bstr other) noexcept {
  std::swap(bstr_, other.bstr_);
  return *this;
}

Bstr::~Bstr() { SysFreeString(bstr_); }

BSTR Bstr::Detach() { return std::exchange(bstr_, nullptr); }

BSTR* Bstr::Receive() {
  SysFreeString(std::exchange(bstr_, nullptr));
  return &bstr_;
}

}  // namespace pgr::com
