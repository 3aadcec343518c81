#include "lib/session/packed_login.h"

#include <cstring>
#include <vector>

#include "lib/base/InteropConstants.h"
#include "lib/base/kx_block_packer.h"
#include "lib/base/kx_codec.h"
#include "lib/base/kx_textconv.h"
#include "lib/session/session_codec.h"

namespace {

using namespace packed_login_status;

std::size_t WideLength(const WCHAR* text) {
  std::size_t n = 0;
  if (text)
    while (text[n] != 0) ++n;
  return n;
}

bool Missing(const WCHAR* text) { return WideLength(text) == 0; }

// Converts at most `characters` wide characters into the field at `at` (characters + 1
// bytes, zero already). False when the text has more characters or its bytes do not fit.
bool PutField(std::uint8_t* at, const WCHAR* text, std::size_t characters, bool upper) {
  const std::size_t n = WideLength(text);
  if (n > characters) return false;
  if (n == 0) return true;
  char* field = reinterpret_cast<char*>(at);
  bool complete = false;
  // The converter gets the whole field, its zero included, so that it may terminate; a
  // text that leaves no zero behind it is too long in bytes.
  kx_counted::Utf16ToAnsi(field, field + characters + 1, text, n, &complete);
  const std::size_t bytes = strnlen(field, characters + 1);
  if (!complete || bytes > characters) {
    WipeSecret(field, characters + 1);
    std::memset(field, 0, characters + 1);
    return false;
  }
  char* end = field + bytes;
  if (upper) {
    for (char* p = field; p < end; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
  }
  return true;
}

}  // namespace

bool KxLoginTextToField(char* field, std::size_t characters, const WCHAR* text, bool upper) {
  if (!field) return false;
  std::memset(field, 0, characters + 1);
  return PutField(reinterpret_cast<std::uint8_t*>(field), text, characters, upper);
}

namespace {

std::uint32_t Refuse(PackedLoginRecord* record, std::uint32_t status) {
  record->Reset(0);
  return status;
}

}  // namespace

PackedLoginRecord::~PackedLoginRecord() { WipeSecret(bytes_, sizeof bytes_); }

bool PackedLoginRecord::Reset(std::size_t size) {
  WipeSecret(bytes_, sizeof bytes_);
  std::memset(bytes_, 0, sizeof bytes_);
  if (size > sizeof bytes_) {
    size_ = 0;
    return false;
  }
  size_ = size;
  return true;
}

std::uint32_t BuildPackedGuestIdLogin(const WCHAR* guestId, const WCHAR* password,
                                      const WCHAR* newPassword, PackedLoginRecord* record) {
  if (!record) return kSilent;
  record->Reset(kPackedGuestIdRecordBytes);
  std::uint8_t* r = record->MutableData();
  if (Missing(password) || !PutField(r + 33, password, 16, true)) return Refuse(record, kPassword);
  if (Missing(guestId) || !PutField(r + 0, guestId, 32, true)) return Refuse(record, kUser);
  if (!PutField(r + 51, newPassword, 16, true)) return Refuse(record, kPassword);
  r[50] = Missing(newPassword) ? 0 : 1;
  return kOk;
}

std::uint32_t BuildPackedDirectoryLogin(const WCHAR* server, const WCHAR* user,
                                        const WCHAR* password, PackedLoginRecord* record) {
  if (!record) return kSilent;
  record->Reset(kPackedDirectoryRecordBytes);
  std::uint8_t* r = record->MutableData();
  if (Missing(password) || !PutField(r + 33, password, 16, false)) return Refuse(record, kPassword);
  if (Missing(server) || !PutField(r + 50, server, 256, false)) return Refuse(record, kDirectoryServer);
  if (Missing(user) || !PutField(r + 0, user, 32, false)) return Refuse(record, kDirectoryUser);
  r[325] = 'C';
  r[326] = 'C';
  r[327] = '1';
  return kOk;
}

std::uint32_t BuildPackedRsaLogin(const WCHAR* user, const WCHAR* passcode, const WCHAR* password,
                                  const WCHAR* newPassword, PackedLoginRecord* record) {
  if (!record) return kSilent;
  record->Reset(kPackedRsaRecordBytes);
  std::uint8_t* r = record->MutableData();
  if (Missing(passcode) || !PutField(r + 50, passcode, 16, false)) return Refuse(record, kPassword);
  if (Missing(user) || !PutField(r + 0, user, 32, false)) return Refuse(record, kUser);
  if (!PutField(r + 33, password, 16, false)) return Refuse(record, kPassword);
  if (!PutField(r + 67, newPassword, 16, false)) return Refuse(record, kPassword);
  r[84] = Missing(newPassword) ? 0 : 1;
  return kOk;
}

std::uint32_t BuildPackedRsaPinLogin(const WCHAR* pin, PackedLoginRecord* record) {
  if (!record) return kSilent;
  record->Reset(kPackedRsaRecordBytes);
  if (Missing(pin)) return Refuse(record, kSilent);
  if (!PutField(record->MutableData() + 33, pin, 16, false)) return Refuse(record, kPassword);
  return kOk;
}

std::uint16_t PackLoginRecord(const PackedLoginRecord& record, std::uint8_t* out,
                              std::uint16_t room) {
  if (!out || record.Size() == 0) return 0;
  // The packer's context, 8-byte aligned, and the codec's work state: both learn the
  // record's bytes, so both are wiped before they go.
  const std::uint32_t contextBytes = KxPackBufferSize(kPackedLoginRoom);
  std::vector<std::uint64_t> block((contextBytes + 7) / 8);
  KxCompressState work;
  std::uint16_t length = 0;
  KxPackContext* context = KxPackInit(block.data(), kPackedLoginRoom, nullptr, nullptr, nullptr);
  if (context && KxCompressInitState(&work)) {
    std::uint8_t primed[kPackedLoginRoom + 64];
    std::uint16_t primedLength = 0;
    // Only the dictionary the priming leaves behind matters; its output is thrown away.
    KxPack(context, &work, kKxPackAdaptive32, primed, &primedLength, sizeof primed,
           pgr::interop::kPackedLoginPrimerText,
           static_cast<std::uint16_t>(pgr::interop::kPackedLoginPrimerBytes));
    if (!KxPack(context, &work, kKxPackAdaptive32, out, &length, room, record.Data(),
                static_cast<std::uint16_t>(record.Size())))
      length = 0;
    KxPackClose(context);
  }
  WipeSecret(&work, sizeof work);
  WipeSecret(block.data(), block.size() * sizeof block[0]);
  return length;
}

std::uint16_t WritePackedLoginFrame(std::uint8_t* dest, std::size_t capacity,
                                    const PackedLoginRecord& record, bool doubledLength,
                                    std::uint32_t* status) {
  std::uint32_t ignored = 0;
  std::uint32_t& result = status ? *status : ignored;
  const std::size_t header = doubledLength ? 3 : 2;
  if (!dest || capacity < header + kPackedLoginRoom) {
    result = kSilent;
    return 0;
  }
  const std::uint16_t n = PackLoginRecord(record, dest + header, kPackedLoginRoom);
  if (n == 0 || n > kPackedLoginMaxLength) {
    WipeSecret(dest + header, kPackedLoginRoom);
    result = kTooLong;
    return 0;
  }
  dest[0] = kPackedLoginCmdCode;
  dest[1] = static_cast<std::uint8_t>(n);
  if (doubledLength) dest[2] = static_cast<std::uint8_t>(n);
  result = kOk;
  return static_cast<std::uint16_t>(header + n);
}
