// The test Host's readers of Guest input on any bytes. What must hold whatever the bytes:
// - no reader reads past the record it is given (the smoke build runs them on exact-size
//   copies; the fuzzer build with AddressSanitizer);
// - a record a reader takes, written again and read again, gives the same record.
//
// Input: byte 0 picks the reader (low three bits; with bit 6 from the login kinds beyond the
// password) and, with bit 7, makes the rest the fields of a good record that a few bytes then
// damage, so that random bytes still reach past the readers' first checks (the packed logins
// past their unpacking); otherwise the rest is the record as it stands. Byte 1 seeds the mask.

#include <cstdint>
#include <cstring>
#include <string>

#include "../fuzz/fuzz_check.h"
#include "host_login_records.h"
#include "host_records.h"

namespace {

using pgr_testhost::Bytes;
using pgr_testhost::Mask;

std::string Printable(const std::uint8_t* data, std::size_t size, std::size_t max) {
  std::string t;
  for (std::size_t i = 0; i < size && t.size() < max; ++i) t.push_back(static_cast<char>(33 + data[i] % 94));
  return t;
}

// A good record of the picked kind built from the input's bytes.
Bytes Build(unsigned kind, const Mask& mask, const std::uint8_t* data, std::size_t size) {
  const std::size_t half = size / 2;
  switch (kind) {
    case 0: {
      pgr_testhost::DispatchRecord d;
      d.code = size ? data[0] : 1;
      d.word = static_cast<std::uint16_t>(size > 1 ? data[1] : 6);
      d.name = pgr_testhost::DispatchName(Printable(data, size, 32));
      return pgr_testhost::WriteDispatch(d);
    }
    case 1: {
      pgr_testhost::GuestInit g;
      g.name = Printable(data, size, 27);
      g.flagsEx = size > 3 ? static_cast<std::uint32_t>(data[3]) << 24 : 0;
      return pgr_testhost::WriteGuestInit(g);
    }
    case 2:
    case 3: {
      pgr_testhost::PasswordLogin login;
      login.password = Printable(data, half, kind == 2 ? 64 : 16);
      login.has2fa = size % 2 == 1;
      if (login.has2fa) login.code2fa = Printable(data + half, size - half, 16);
      return pgr_testhost::WriteCheckPw(login, mask, kind == 2);
    }
    case 4:
    case 5: {
      pgr_testhost::IdLogin login;
      login.id = Printable(data, half, 32);
      for (char& c : login.id)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      login.password.password = Printable(data + half, size - half, kind == 4 ? 64 : 16);
      return pgr_testhost::WriteIdLogin(login, mask, kind == 4);
    }
    case 6:
      return pgr_testhost::WriteSessionFlag(size ? data[0] : 0);
    default:
      return pgr_testhost::WriteDisconnect();
  }
}

// A good login record of the kinds beyond the password, built from the input's bytes.
Bytes BuildLogin(unsigned kind, const Mask& mask, const std::uint8_t* data, std::size_t size) {
  const std::size_t third = size / 3;
  const std::string a = Printable(data, third, 40);
  const std::string b = Printable(data + third, third, 40);
  const std::string c = Printable(data + 2 * third, size - 2 * third, 200);
  switch (kind) {
    case 0:
    case 1: {
      pgr_testhost::PackedLogin login;
      login.kind = static_cast<pgr_testhost::PackedKind>((size ? data[0] : 0) % 4);
      login.user = a.substr(0, 32);
      if (login.kind == pgr_testhost::PackedKind::kRsa && login.user.empty()) login.user = "U";
      login.password = b.substr(0, 16);
      login.server = c.substr(0, 256);
      login.passcode = c.substr(0, 16);
      login.pin = b.substr(0, 16);
      login.hasNew = kind == 1;
      if (login.hasNew) login.newPassword = c.substr(0, 16);
      if (login.kind == pgr_testhost::PackedKind::kRsaPin) login.user.clear();
      return pgr_testhost::WritePackedLogin(login);
    }
    case 2: {
      pgr_testhost::CsTicket t;
      t.mode = 1 + size % 2;
      for (std::size_t i = 0; i + 1 < size && t.ticket.size() < 129; i += 2)
        t.ticket.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
      return pgr_testhost::WriteCsTicket(t);
    }
    case 3: {
      pgr_testhost::NtOneStepLogin login;
      login.flags = size % 2 ? 1u | 1u << 28 : 1u;
      login.user = a;
      login.domain = b;
      login.password = c;
      if (size % 2) login.code2fa = b.substr(0, 16);
      return pgr_testhost::WriteNtOneStepLogin(login, mask);
    }
    case 4:
      return pgr_testhost::WriteDirectoryLogin({a, b, c}, mask);
    case 5: {
      pgr_testhost::NtNextLogin next;
      next.flags = size % 2 ? 1u << 28 : 0u;
      next.has2fa = size % 2 == 1;
      if (next.has2fa) next.code2fa = b.substr(0, 16);
      next.payload.assign(c.begin(), c.end());
      return pgr_testhost::WriteNtFirstMessage({a, b}, next, mask);
    }
    default: {
      pgr_testhost::AccessSecretLogin login;
      login.proof.assign(a.begin(), a.end());
      login.ticket.assign(c.begin(), c.end());
      return pgr_testhost::WriteAccessSecretLogin(login);
    }
  }
}

// The login kinds' readers that have a writer: a record taken, written again, reads the same.
void ReadAndCheckLogin(const Mask& mask, const Bytes& record) {
  std::string why;
  pgr_testhost::PackedLogin packed, packedAgain;
  if (pgr_testhost::ReadPackedLogin(record, &packed, &why)) {
    FUZZ_CHECK(packed.user.size() <= 32 && packed.password.size() <= 16 && packed.server.size() <= 256);
    const Bytes again = pgr_testhost::WritePackedLogin(packed);
    FUZZ_CHECK(!again.empty() && pgr_testhost::ReadPackedLogin(again, &packedAgain, &why) && packedAgain == packed);
  }
  pgr_testhost::CsTicket ticket, ticketAgain;
  if (pgr_testhost::ReadCsTicket(record, &ticket, &why)) {
    FUZZ_CHECK(ticket.ticket.size() <= 129);
    FUZZ_CHECK(pgr_testhost::ReadCsTicket(pgr_testhost::WriteCsTicket(ticket), &ticketAgain, &why) &&
               ticketAgain == ticket);
  }
  pgr_testhost::NtOneStepLogin one, oneAgain;
  if (pgr_testhost::ReadNtOneStepLogin(record, mask, &one, &why))
    FUZZ_CHECK(pgr_testhost::ReadNtOneStepLogin(pgr_testhost::WriteNtOneStepLogin(one, mask), mask, &oneAgain,
                                                &why) &&
               oneAgain == one);
  pgr_testhost::DirectoryLogin directory, directoryAgain;
  if (pgr_testhost::ReadDirectoryLogin(record, mask, &directory, &why))
    FUZZ_CHECK(pgr_testhost::ReadDirectoryLogin(pgr_testhost::WriteDirectoryLogin(directory, mask), mask,
                                                &directoryAgain, &why) &&
               directoryAgain == directory);
  pgr_testhost::NtStartLogin start, startAgain;
  pgr_testhost::NtNextLogin next, nextAgain;
  if (pgr_testhost::ReadNtFirstMessage(record, mask, &start, &next, &why))
    FUZZ_CHECK(pgr_testhost::ReadNtFirstMessage(pgr_testhost::WriteNtFirstMessage(start, next, mask), mask,
                                                &startAgain, &nextAgain, &why) &&
               startAgain == start && nextAgain == next);
  pgr_testhost::AccessSecretLogin access, accessAgain;
  if (pgr_testhost::ReadAccessSecretLogin(record, &access, &why))
    FUZZ_CHECK(pgr_testhost::ReadAccessSecretLogin(pgr_testhost::WriteAccessSecretLogin(access), &accessAgain,
                                                   &why) &&
               accessAgain == access);
}

// Reads `record` with the picked reader; when it is taken, writes it again and checks that
// the result reads to the same record.
void ReadAndCheck(unsigned kind, const Mask& mask, const Bytes& record) {
  std::string why;
  switch (kind) {
    case 0: {
      pgr_testhost::DispatchRecord d, again;
      if (!pgr_testhost::ReadDispatch(record, &d, &why)) return;
      FUZZ_CHECK(pgr_testhost::ReadDispatch(pgr_testhost::WriteDispatch(d), &again, &why) && again == d);
      return;
    }
    case 1: {
      pgr_testhost::GuestInit g, again;
      if (!pgr_testhost::ReadGuestInit(record, &g, &why)) return;
      FUZZ_CHECK(pgr_testhost::ReadGuestInit(pgr_testhost::WriteGuestInit(g), &again, &why) && again == g);
      return;
    }
    case 2:
    case 3: {
      const bool longForm = kind == 2;
      pgr_testhost::PasswordLogin login, again;
      if (!pgr_testhost::ReadCheckPw(record, mask, longForm, &login, &why)) return;
      FUZZ_CHECK(login.password.find('\0') == std::string::npos);
      FUZZ_CHECK(pgr_testhost::ReadCheckPw(pgr_testhost::WriteCheckPw(login, mask, longForm), mask, longForm,
                                            &again, &why) &&
                 again == login);
      return;
    }
    case 4:
    case 5: {
      const bool longForm = kind == 4;
      pgr_testhost::IdLogin login, again;
      if (!pgr_testhost::ReadIdLogin(record, mask, longForm, &login, &why)) return;
      FUZZ_CHECK(login.id.size() <= 32);
      FUZZ_CHECK(pgr_testhost::ReadIdLogin(pgr_testhost::WriteIdLogin(login, mask, longForm), mask, longForm,
                                            &again, &why) &&
                 again == login);
      return;
    }
    case 6: {
      std::uint8_t flag = 0, again = 0;
      if (!pgr_testhost::ReadSessionFlag(record, &flag, &why)) return;
      FUZZ_CHECK(pgr_testhost::ReadSessionFlag(pgr_testhost::WriteSessionFlag(flag), &again, &why) && again == flag);
      return;
    }
    default:
      if (pgr_testhost::ReadDisconnect(record, &why)) FUZZ_CHECK(record == pgr_testhost::WriteDisconnect());
      return;
  }
}

// The Windows, directory and access-control logins and the display requests: read only, on
// the same bytes.
void ReadLoginRecordsOnce(const Mask& mask, const Bytes& record) {
  std::string why;
  pgr_testhost::NtStartLogin start;
  pgr_testhost::ReadNtStartLogin(record, &start, &why);
  pgr_testhost::NtNextLogin next;
  pgr_testhost::ReadNtNextLogin(record, mask, true, &next, &why);
  pgr_testhost::ReadNtNextLogin(record, mask, false, &next, &why);
  pgr_testhost::NtOneStepLogin oneStep;
  pgr_testhost::ReadNtOneStepLogin(record, mask, &oneStep, &why);
  pgr_testhost::DirectoryLogin directory;
  pgr_testhost::ReadDirectoryLogin(record, mask, &directory, &why);
  pgr_testhost::AccessSecretLogin secret;
  pgr_testhost::ReadAccessSecretLogin(record, &secret, &why);
  pgr_testhost::DisplayRequest request;
  pgr_testhost::ReadDisplayRequest(record, &request, &why);
  ReadAndCheckLogin(mask, record);
}

// On the bytes as they are, then as each of these records: its code in front and the
// appended zero behind, so that random bytes reach the length fields.
void ReadLoginRecords(const Mask& mask, const Bytes& record) {
  ReadLoginRecordsOnce(mask, record);
  for (const std::uint8_t code : {0x41, 0x42, 0x43, 0x47, 0x5F, 0x08, 0x15, 0x17, 0x50}) {
    Bytes shaped;
    shaped.reserve(record.size() + 2);
    shaped.push_back(code);
    shaped.insert(shaped.end(), record.begin(), record.end());
    shaped.push_back(0);
    ReadLoginRecordsOnce(mask, shaped);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned kind = data[0] & 7;
  Mask mask;
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(data[1] * 31 + i * 7);
  const std::uint8_t* rest = data + 2;
  const std::size_t restSize = size - 2;
  Bytes record;
  if (data[0] & 0x80) {
    // The first half builds the record; each pair of the second half damages one byte.
    const std::size_t half = restSize / 2;
    record = data[0] & 0x40 ? BuildLogin(kind, mask, rest, half) : Build(kind, mask, rest, half);
    for (std::size_t i = half; i + 1 < restSize && !record.empty(); i += 2) {
      const std::size_t at = rest[i] % (record.size() + 1);
      if (at == record.size())
        record.pop_back();  // a cut
      else
        record[at] ^= rest[i + 1];
    }
  } else {
    record.assign(rest, rest + restSize);
  }
  ReadAndCheck(kind, mask, record);
  ReadLoginRecords(mask, record);
  return 0;
}
