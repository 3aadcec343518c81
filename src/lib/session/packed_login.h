#pragma once
// The packed logins (command 0x17): the Guest ID, directory-service, RSA passcode and RSA
// PIN logins in the fixed-size records a Host asks for in place of the codec's commands,
// packed with the block packer after a priming block both sides share.
//
// Frames: 0x17, the packed length n, (for the directory-service and RSA forms n a second
// time), then the n packed bytes; the sender appends the zero. n is one byte on the wire,
// and the packer may give up to 256 bytes: a record that packs to more than 255 is refused
// rather than sent with its length cut to the low byte, which the Host would read as a
// different, broken record.
//
// Texts come as wide texts and are limited in wide characters, then converted to the
// process code page; a text whose converted bytes do not fit its field is refused like a
// text with too many characters. The records hold credentials: they wipe themselves when
// destroyed and cannot be copied.

#include <cstddef>
#include <cstdint>

#include "platform/sys/types.h"

inline constexpr std::uint8_t kPackedLoginCmdCode = 0x17;

inline constexpr std::size_t kPackedGuestIdRecordBytes = 117;
inline constexpr std::size_t kPackedDirectoryRecordBytes = 367;
inline constexpr std::size_t kPackedRsaRecordBytes = 127;
// What the packer may give for one record.
inline constexpr std::uint16_t kPackedLoginRoom = 256;
// The most a frame's length byte can say.
inline constexpr std::uint16_t kPackedLoginMaxLength = 255;

// What the builders and the frame writer answer. 0: done. 1: refused without a report (the
// caller gives nothing to say). The others are the status numbers the operator is shown.
namespace packed_login_status {
inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kSilent = 1;
inline constexpr std::uint32_t kPassword = 16;          // password, passcode, new password or PIN
inline constexpr std::uint32_t kUser = 17;              // Guest ID or RSA user
inline constexpr std::uint32_t kDirectoryUser = 18;
inline constexpr std::uint32_t kDirectoryServer = 19;
inline constexpr std::uint32_t kTooLong = 26;           // packed to more than a length byte holds
}  // namespace packed_login_status

class PackedLoginRecord {
 public:
  PackedLoginRecord() = default;
  ~PackedLoginRecord();
  PackedLoginRecord(const PackedLoginRecord&) = delete;
  PackedLoginRecord& operator=(const PackedLoginRecord&) = delete;

  const std::uint8_t* Data() const { return bytes_; }
  std::size_t Size() const { return size_; }
  // Zero-filled record of `size` bytes (at most the directory record's); false when larger.
  bool Reset(std::size_t size);
  std::uint8_t* MutableData() { return bytes_; }

 private:
  std::uint8_t bytes_[kPackedDirectoryRecordBytes] = {};
  std::size_t size_ = 0;
};

// Guest ID (at most 32 characters) at 0, password (at most 16) at 33, 1 at 50 when a new
// password is given, the new password (at most 16) at 51; all three upper-cased (a to z).
// Password missing or too long, or new password too long: 16; Guest ID missing or too
// long: 17.
std::uint32_t BuildPackedGuestIdLogin(const WCHAR* guestId, const WCHAR* password,
                                      const WCHAR* newPassword, PackedLoginRecord* record);

// User (at most 32) at 0, password (at most 16) at 33, server (at most 256) at 50, "CC1"
// and a zero at 325. Password: 16; server: 19; user: 18 (checked in that order).
std::uint32_t BuildPackedDirectoryLogin(const WCHAR* server, const WCHAR* user,
                                        const WCHAR* password, PackedLoginRecord* record);

// User (at most 32) at 0, password (at most 16, none allowed) at 33, passcode (at most 16)
// at 50, new password (at most 16, none allowed) at 67, 1 at 84 when a new password is
// given. Passcode: 16; user: 17; password or new password too long: 16.
std::uint32_t BuildPackedRsaLogin(const WCHAR* user, const WCHAR* passcode, const WCHAR* password,
                                  const WCHAR* newPassword, PackedLoginRecord* record);

// The PIN (at most 16) at 33. A missing PIN is refused silently (1), a long one with 16.
std::uint32_t BuildPackedRsaPinLogin(const WCHAR* pin, PackedLoginRecord* record);

// A wide text into a login field of `characters` + 1 bytes (zero-filled first): at most
// `characters` wide characters whose process-code-page bytes also fit, terminated; false
// (the field zero) otherwise. A null text gives an empty field. With `upper` a to z
// become A to Z.
bool KxLoginTextToField(char* field, std::size_t characters, const WCHAR* text, bool upper = false);

// Packs the record into `out` (at most `room` bytes) after the priming block, with a fresh
// packer and work state that are wiped afterwards. The packed length, or 0 when the packer
// failed (the packed form needs more than `room`).
std::uint16_t PackLoginRecord(const PackedLoginRecord& record, std::uint8_t* out,
                              std::uint16_t room = kPackedLoginRoom);

// The whole frame into `dest` (`capacity` bytes, the appended zero not counted): its length,
// or 0 with *status set: 26 when the record packs to more than 255 bytes (or does not pack
// within the packer's room), 1 when the destination is too small.
std::uint16_t WritePackedLoginFrame(std::uint8_t* dest, std::size_t capacity,
                                    const PackedLoginRecord& record, bool doubledLength,
                                    std::uint32_t* status);
