#include "lib/kx/kx_string.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "lib/base/kx_textconv.h"
#include "lib/base/os_heap.h"
#include "platform/sys/codepage.h"

namespace {

bool AllZero(const void* p, std::size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  return std::all_of(b, b + n, [](unsigned char x) { return x == 0; });
}

// A program heap that remembers every block's size, checks on release that the block was
// wiped, and can refuse allocations from a given one on.
struct WatchingHeap {
  static inline std::map<void*, std::size_t> live;
  static inline int allocations = 0;
  static inline int releases = 0;
  static inline int dirtyReleases = 0;
  static inline int refuseFrom = -1;  // allocation number from which to refuse; -1 never
  static void* Alloc(std::size_t size) {
    if (refuseFrom >= 0 && allocations >= refuseFrom) return nullptr;
    ++allocations;
    void* block = std::malloc(size ? size : 1);
    live[block] = size;
    return block;
  }
  static void Release(void* block) {
    ++releases;
    if (!AllZero(block, live[block])) ++dirtyReleases;
    live.erase(block);
    std::free(block);
  }
  static constexpr KxProgramHeapOps kOps{Alloc, Release};
  static void Reset() {
    allocations = releases = dirtyReleases = 0;
    refuseFrom = -1;
  }
};

class KxStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WatchingHeap::Reset();
    KxSetProgramHeap(&WatchingHeap::kOps);
    pgr::sys::SetCodePagesForProcess(1252, 850);
    KxCodePages.setUp = 0;
  }
  void TearDown() override {
    EXPECT_EQ(WatchingHeap::dirtyReleases, 0) << "a buffer went back to the heap unwiped";
    KxSetProgramHeap(nullptr);
    pgr::sys::SetCodePagesForProcess(0, 0);
    KxCodePages.setUp = 0;
  }
};

// "Grüße": five characters, seven UTF-8 bytes.
const char kGreetUtf8[] = "Gr\xC3\xBC\xC3\x9F" "e";
const WCHAR kGreetWide[] = u"Gr\u00FC\u00DFe";
const char32_t kGreetUtf32[] = U"Gr\u00FC\u00DFe";
const char kGreetAnsi[] = "Gr\xFC\xDF" "e";  // code page 1252

enum class Form { kUtf8, kUtf32, kWide, kAnsi };
const Form kForms[] = {Form::kUtf8, Form::kUtf32, Form::kWide, Form::kAnsi};
const char* FormName(Form f) {
  switch (f) {
    case Form::kUtf8: return "UTF-8";
    case Form::kUtf32: return "UTF-32";
    case Form::kWide: return "UTF-16";
    default: return "code page";
  }
}

void SetGreeting(KxString& s, Form form) {
  switch (form) {
    case Form::kUtf8: s.SetUtf8(kGreetUtf8); break;
    case Form::kUtf32: s.SetUtf32(kGreetUtf32); break;
    case Form::kWide: s.SetWide(kGreetWide); break;
    case Form::kAnsi: s.SetAnsi(kGreetAnsi); break;
  }
}

int FormsHeld(const KxString& s) {
  return (s.HeldUtf8() != nullptr) + (s.HeldUtf32() != nullptr) + (s.HeldWide() != nullptr) +
         (s.HeldAnsi() != nullptr);
}

TEST_F(KxStringTest, EverySetterStoresOneFormAndEveryOtherIsMadeFromIt) {
  for (Form form : kForms) {
    KxString s;
    SetGreeting(s, form);
    EXPECT_EQ(FormsHeld(s), 1) << FormName(form);
    EXPECT_FALSE(s.IsEmpty()) << FormName(form);
    EXPECT_STREQ(s.GetUtf8(), kGreetUtf8) << FormName(form);
    EXPECT_EQ(s.GetUtf8Length(), 7u) << FormName(form);
    EXPECT_EQ(s.GetCharCount(), 5u) << FormName(form);
    EXPECT_EQ(std::u16string_view(s.GetWide()), kGreetWide) << FormName(form);
    EXPECT_STREQ(s.GetAnsi(), kGreetAnsi) << FormName(form);
    // UTF-32 is stored and read, never made.
    EXPECT_EQ(s.HeldUtf32() != nullptr, form == Form::kUtf32) << FormName(form);
  }
}

TEST_F(KxStringTest, GetWideReturnsTheStoredBuffer) {
  KxString s(kGreetWide);
  const WCHAR* held = s.HeldWide();
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, kGreetWide);
  EXPECT_EQ(s.GetWide(), held);
  EXPECT_EQ(s.GetUtf8Length(), 7u);
  EXPECT_EQ(s.GetCharCount(), 5u);
  EXPECT_EQ(s.HeldWideSize(), sizeof kGreetWide);
}

TEST_F(KxStringTest, SettingTheHeldBufferChangesNothing) {
  KxString s(kGreetWide);
  s.GetUtf8();
  const WCHAR* wide = s.HeldWide();
  const char* utf8 = s.HeldUtf8();
  s.SetWide(wide);
  s.SetText(wide);
  EXPECT_EQ(s.HeldWide(), wide);
  EXPECT_EQ(s.HeldUtf8(), utf8);
  s.SetUtf8(utf8);
  s.SetUtf8(utf8, 3);
  EXPECT_EQ(s.HeldUtf8(), utf8);
  EXPECT_EQ(s.HeldWide(), wide);
}

// A source inside another of the string's forms (or inside the same one, past its start)
// must be read before the old forms are released.
TEST_F(KxStringTest, ASourceInsideTheStringsOwnFormsIsCopiedFirst) {
  KxString s(u"abcdef");
  s.SetUtf8(s.GetUtf8() + 2);
  EXPECT_STREQ(s.GetUtf8(), "cdef");
  s.SetAnsi(s.GetUtf8());
  EXPECT_STREQ(s.HeldAnsi(), "cdef");
  s.SetWide(s.GetWide() + 1);
  EXPECT_STREQ(s.GetUtf8(), "def");
  KxString copy(s);
  s.Assign(s);
  EXPECT_TRUE(s == copy);
}

TEST_F(KxStringTest, NullOrEmptyTextsLeaveTheStringEmpty) {
  const char* narrowTexts[] = {nullptr, ""};
  for (const char* text : narrowTexts) {
    KxString a(kGreetWide), b(kGreetWide), c(kGreetWide), d(kGreetWide), e(kGreetWide);
    a.SetUtf8(text);
    b.SetAnsi(text);
    c.SetUtf8(text ? text : nullptr, 0);
    d.SetWide(text ? u"" : nullptr);
    e.SetUtf32(text ? U"" : nullptr);
    for (KxString* s : {&a, &b, &c, &d, &e}) {
      EXPECT_TRUE(s->IsEmpty());
      EXPECT_EQ(FormsHeld(*s), 0);
      EXPECT_EQ(s->GetUtf8Length(), 0u);
      EXPECT_EQ(s->GetCharCount(), 0u);
    }
  }
  KxString utf8Null(nullptr, true), ansiNull(nullptr, false);
  EXPECT_TRUE(utf8Null.IsEmpty());
  EXPECT_TRUE(ansiNull.IsEmpty());
}

TEST_F(KxStringTest, GettersOfAnEmptyStringMakeNothing) {
  KxString s;
  const int before = WatchingHeap::allocations;
  EXPECT_STREQ(s.GetUtf8(), "");
  EXPECT_EQ(s.GetWide()[0], 0);
  EXPECT_STREQ(s.GetAnsi(), "");
  // One shared empty text serves every form.
  EXPECT_EQ(static_cast<const void*>(s.GetUtf8()), static_cast<const void*>(s.GetWide()));
  EXPECT_EQ(FormsHeld(s), 0);
  EXPECT_EQ(WatchingHeap::allocations, before);
}

TEST_F(KxStringTest, Utf8IsSanitisedAndCountedOnTheWayIn) {
  struct Case {
    std::string in;
    std::size_t length;  // counted form; npos: terminated form
    std::string stored;
    DWORD chars;
  };
  const Case cases[] = {
      {"a\xC3" "b", std::string::npos, "aXb", 3},
      {"\xED\xA0\xBD\xED\xB8\x80", std::string::npos, "\xF0\x9F\x98\x80", 1},  // 6-byte pair
      {"abcdef", 3, "abc", 3},
      {std::string("ab\0cd", 5), 5, "ab", 2},
      {"\xE2\x82\xAC!", std::string::npos, "\xE2\x82\xAC!", 2},
  };
  for (const Case& c : cases) {
    KxString s;
    if (c.length == std::string::npos) {
      s.SetUtf8(c.in.c_str());
    } else {
      s.SetUtf8(c.in.data(), c.length);
    }
    EXPECT_EQ(std::string(s.GetUtf8()), c.stored);
    EXPECT_EQ(s.GetUtf8Length(), c.stored.size());
    EXPECT_EQ(s.GetCharCount(), c.chars);
  }
}

TEST_F(KxStringTest, CountedCodePageSetterTakesExactlyTheGivenBytes) {
  KxString s;
  s.SetAnsi("\xFC\xFC\xFC", 2);
  EXPECT_STREQ(s.HeldAnsi(), "\xFC\xFC");
  EXPECT_EQ(s.HeldAnsiSize(), 3u);
  EXPECT_STREQ(s.GetUtf8(), "\xC3\xBC\xC3\xBC");
  EXPECT_EQ(s.GetCharCount(), 2u);
}

TEST_F(KxStringTest, Utf32CountsUnitsAndConvertsBeyondTheBasicPlane) {
  KxString s;
  s.SetUtf32(U"a\U0001D11Eb");
  EXPECT_EQ(s.GetCharCount(), 3u);
  EXPECT_STREQ(s.GetUtf8(), "a\xF0\x9D\x84\x9E" "b");
  EXPECT_EQ(std::u16string_view(s.GetWide()), u"a\U0001D11Eb");
  EXPECT_EQ(s.HeldUtf32Size(), 4 * sizeof(char32_t));
}

TEST_F(KxStringTest, EqualityComparesTheUtf8Forms) {
  KxString wide(kGreetWide), utf8(kGreetUtf8, true), ansi(kGreetAnsi, false), other(u"Gruss");
  KxString utf32;
  utf32.SetUtf32(kGreetUtf32);
  EXPECT_TRUE(wide == utf8);
  EXPECT_TRUE(utf8 == ansi);
  EXPECT_TRUE(ansi == utf32);
  EXPECT_FALSE(wide == other);
  KxString empty1, empty2(u"");
  EXPECT_TRUE(empty1 == empty2);
  EXPECT_FALSE(empty1 == other);
}

TEST_F(KxStringTest, EqualsNoCaseUsesFullUpperCaseOfEqualLengths) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"Host", "HOST", true},
      {"Host", "Hosts", false},
      {"Stra\xC3\x9F" "e", "STRASSE", true},   // both 7 bytes
      {"\xC3\xA4rger", "\xC3\x84RGER", true},  // ärger
      {"Host", "Hose", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    KxString a(c.a, true), b(c.b, true);
    EXPECT_EQ(a.EqualsNoCase(b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(b.EqualsNoCase(a), c.equal) << c.b << " / " << c.a;
  }
}

TEST_F(KxStringTest, EqualsNoCaseIsFalseWithoutBuffers) {
  KxString a(u"Host"), b(u"HOST");
  a.GetUtf8();
  b.GetUtf8();
  WatchingHeap::refuseFrom = WatchingHeap::allocations;
  EXPECT_FALSE(a.EqualsNoCase(b));
}

TEST_F(KxStringTest, ConcatenationJoinsTheFormsBothSidesHold) {
  auto utf8 = [](const char* t) { return KxString(t, true); };
  auto ansi = [](const char* t) { return KxString(t, false); };
  auto wide = [](const WCHAR* t) { return KxString(t); };
  auto utf32 = [](const char32_t* t) {
    KxString s;
    s.SetUtf32(t);
    return s;
  };
  {
    const KxString abc = utf8("abc");
    const KxString joined = abc + KxString();
    EXPECT_STREQ(joined.GetUtf8(), "abc");
    EXPECT_STREQ((KxString() + wide(u"xy")).GetUtf8(), "xy");
  }
  {
    const KxString joined = utf8("ab") + wide(u"cd");
    EXPECT_NE(joined.HeldUtf8(), nullptr);
    EXPECT_EQ(FormsHeld(joined), 1);
    EXPECT_STREQ(joined.HeldUtf8(), "abcd");
    EXPECT_EQ(joined.GetCharCount(), 4u);
  }
  {
    const KxString joined = wide(u"\u00FCb") + wide(u"cd");
    EXPECT_EQ(FormsHeld(joined), 1);
    EXPECT_EQ(std::u16string_view(joined.HeldWide()), u"\u00FCbcd");
  }
  {
    const KxString joined = utf32(U"a\U0001D11E") + utf32(U"c");
    EXPECT_EQ(FormsHeld(joined), 1);
    EXPECT_EQ(std::u32string_view(joined.HeldUtf32()), U"a\U0001D11Ec");
    EXPECT_EQ(joined.GetCharCount(), 3u);
  }
  {
    const KxString joined = ansi("\xFC") + ansi("b");
    EXPECT_EQ(FormsHeld(joined), 1);
    EXPECT_STREQ(joined.HeldAnsi(), "\xFC" "b");
  }
  {
    // Both hold UTF-8 besides UTF-16: UTF-8 comes first.
    KxString a = wide(u"ab"), b = wide(u"cd");
    a.GetUtf8();
    b.GetUtf8();
    const KxString joined = a + b;
    EXPECT_EQ(FormsHeld(joined), 1);
    EXPECT_STREQ(joined.HeldUtf8(), "abcd");
  }
}

TEST_F(KxStringTest, AssignTakesTheFirstFormThroughTheTargetsSetter) {
  KxString source(u"text");
  source.GetUtf8();
  KxStringPassword target;
  target.Assign(source);
  EXPECT_EQ(FormsHeld(target), 1);
  EXPECT_NE(target.HeldUtf8(), nullptr);
  EXPECT_TRUE(target.IsMasked());
  KxString plain;
  ASSERT_TRUE(target.CopyPlainTo(plain));
  EXPECT_STREQ(plain.GetUtf8(), "text");

  target.Assign(KxString());
  EXPECT_TRUE(target.IsEmpty());
  EXPECT_FALSE(target.IsMasked());
}

TEST_F(KxStringTest, FailedAllocationsLeaveTheStringEmptyAndQuiet) {
  WatchingHeap::refuseFrom = 0;
  for (Form form : kForms) {
    KxString s;
    SetGreeting(s, form);
    EXPECT_TRUE(s.IsEmpty()) << FormName(form);
    EXPECT_EQ(FormsHeld(s), 0) << FormName(form);
  }
  WatchingHeap::refuseFrom = -1;
  KxString s(kGreetWide);
  WatchingHeap::refuseFrom = WatchingHeap::allocations;
  EXPECT_STREQ(s.GetUtf8(), "");
  EXPECT_STREQ(s.GetAnsi(), "");
  EXPECT_EQ(FormsHeld(s), 1);
  EXPECT_EQ(s.GetWide(), s.HeldWide());
  const KxString joined = s + s;
  EXPECT_TRUE(joined.IsEmpty());
  std::size_t length = 99;
  EXPECT_EQ(KxWideToUtf8Alloc(u"x", 1, &length), nullptr);
  EXPECT_EQ(length, 0u);
}

TEST_F(KxStringTest, ConversionsShrinkToFitAndRefuseOversizedInput) {
  std::size_t units = 0;
  WCHAR* wide = KxUtf8ToWideAlloc(kGreetUtf8, 7, &units);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(units, 5u);
  EXPECT_EQ(std::u16string_view(wide), kGreetWide);
  EXPECT_EQ(WatchingHeap::live[wide], 6 * sizeof(WCHAR));  // 16 bytes first, then 12
  KxWipe(wide, 12);
  KxProgramRelease(wide);

  std::size_t bytes = 0;
  char* utf8 = KxUtf32ToUtf8Alloc(U"\U0001D11E", 1, &bytes);
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(WatchingHeap::live[utf8], 5u);
  KxWipe(utf8, 5);
  KxProgramRelease(utf8);

  // Exactly full: nothing to shrink.
  char* ansi = KxUtf8ToAnsiAlloc("", 0, &bytes);
  ASSERT_NE(ansi, nullptr);
  EXPECT_EQ(WatchingHeap::live[ansi], 1u);
  KxProgramRelease(ansi);

  // Limits are checked before anything is read or allocated.
  const int before = WatchingHeap::allocations;
  EXPECT_EQ(KxUtf8ToWideAlloc("x", 0x7FFFFFFF, &units), nullptr);
  EXPECT_EQ(KxUtf8ToAnsiAlloc("x", 0x7FFFFFFF, &bytes), nullptr);
  EXPECT_EQ(KxAnsiToUtf8Alloc("x", 0x55555555, &bytes), nullptr);
  EXPECT_EQ(KxWideToUtf8Alloc(u"x", 0x55555555, &bytes), nullptr);
  EXPECT_EQ(KxUtf32ToUtf8Alloc(U"x", 0x2AAAAAAA, &bytes), nullptr);
  EXPECT_EQ(WatchingHeap::allocations, before);
}

TEST_F(KxStringTest, FreeAndDestructionWipeEveryForm) {
  {
    KxString s(kGreetWide);
    s.GetUtf8();
    s.GetAnsi();
    EXPECT_EQ(FormsHeld(s), 3);
    const int before = WatchingHeap::releases;
    s.Free();
    EXPECT_EQ(WatchingHeap::releases - before, 3);
    EXPECT_EQ(FormsHeld(s), 0);
    EXPECT_EQ(s.HeldUtf8Size() + s.HeldWideSize() + s.HeldAnsiSize(), 0u);
    s.SetUtf32(kGreetUtf32);
    s.GetWide();
  }
  // Every release went through the watching heap's wipe check (see TearDown), including
  // the replaced forms and the buffers the conversions shrank.
  EXPECT_TRUE(WatchingHeap::live.empty());
  EXPECT_GT(WatchingHeap::releases, 5);
}

// ---------------------------------------------------------------------------------------
// KxStringPassword

std::size_t MaskedBytes(Form form) {
  switch (form) {
    case Form::kUtf8: return 7;
    case Form::kUtf32: return 5 * 4;
    case Form::kWide: return 5 * 2;
    default: return 5;
  }
}

const void* HeldBytes(const KxString& s, Form form) {
  switch (form) {
    case Form::kUtf8: return s.HeldUtf8();
    case Form::kUtf32: return s.HeldUtf32();
    case Form::kWide: return s.HeldWide();
    default: return s.HeldAnsi();
  }
}

const void* PlainBytes(Form form) {
  switch (form) {
    case Form::kUtf8: return kGreetUtf8;
    case Form::kUtf32: return kGreetUtf32;
    case Form::kWide: return kGreetWide;
    default: return kGreetAnsi;
  }
}

TEST_F(KxStringTest, PasswordStoresItsFormMaskedAndGivesThePlainTextBack) {
  for (Form form : kForms) {
    KxStringPassword p;
    SetGreeting(p, form);
    ASSERT_TRUE(p.IsMasked()) << FormName(form);
    const auto* held = static_cast<const std::uint8_t*>(HeldBytes(p, form));
    const auto* plain = static_cast<const std::uint8_t*>(PlainBytes(form));
    const std::size_t n = MaskedBytes(form);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(held[i], plain[i] ^ p.MaskBlock()[i]) << FormName(form) << " byte " << i;
    }
    EXPECT_NE(std::memcmp(held, plain, n), 0) << FormName(form);
    const std::size_t width = form == Form::kUtf32 ? 4 : form == Form::kWide ? 2 : 1;
    EXPECT_TRUE(AllZero(held + n, width)) << "terminator stays plain, " << FormName(form);

    KxString out;
    ASSERT_TRUE(p.CopyPlainTo(out)) << FormName(form);
    EXPECT_STREQ(out.GetUtf8(), kGreetUtf8) << FormName(form);
    EXPECT_NE(HeldBytes(out, form), nullptr) << "same form, " << FormName(form);
  }
}

TEST_F(KxStringTest, PasswordIsNotMaskedTwiceBySettingItsOwnBuffer) {
  KxStringPassword p;
  p.SetWide(kGreetWide);
  const WCHAR* held = p.HeldWide();
  std::u16string before(held, 5);
  p.SetWide(held);
  EXPECT_EQ(p.HeldWide(), held);
  EXPECT_EQ(std::u16string(p.HeldWide(), 5), before);
  KxString out;
  ASSERT_TRUE(p.CopyPlainTo(out));
  EXPECT_EQ(std::u16string_view(out.GetWide()), kGreetWide);
}

TEST_F(KxStringTest, PasswordMaskBlockHoldsFifteenBitWords) {
  KxStringPassword p;
  ASSERT_NE(p.MaskBlock(), nullptr);
  bool anyNonZero = false;
  for (std::size_t i = 0; i < KxStringPassword::kMaskBytes; i += 2) {
    EXPECT_LT(p.MaskBlock()[i + 1], 0x80) << i;
    anyNonZero |= p.MaskBlock()[i] != 0 || p.MaskBlock()[i + 1] != 0;
  }
  EXPECT_TRUE(anyNonZero);
}

TEST_F(KxStringTest, PasswordWithoutAMaskBlockStoresPlainText) {
  WatchingHeap::refuseFrom = WatchingHeap::allocations;
  KxStringPassword p;
  WatchingHeap::refuseFrom = -1;
  EXPECT_EQ(p.MaskBlock(), nullptr);
  p.SetUtf8(kGreetUtf8);
  EXPECT_FALSE(p.IsMasked());
  EXPECT_STREQ(p.HeldUtf8(), kGreetUtf8);
  KxString out;
  ASSERT_TRUE(p.CopyPlainTo(out));
  EXPECT_STREQ(out.GetUtf8(), kGreetUtf8);
}

TEST_F(KxStringTest, PasswordCopyPlainToCases) {
  KxStringPassword empty;
  KxString target(u"keep");
  EXPECT_TRUE(empty.CopyPlainTo(target));
  EXPECT_STREQ(target.GetUtf8(), "keep");

  KxStringPassword p;
  p.SetAnsi(kGreetAnsi);
  WatchingHeap::refuseFrom = WatchingHeap::allocations;
  EXPECT_FALSE(p.CopyPlainTo(target));
  EXPECT_STREQ(target.GetUtf8(), "keep");
}

TEST_F(KxStringTest, PasswordReleasesWipedBuffersAndItsMaskBlock) {
  const int before = WatchingHeap::releases;
  {
    KxStringPassword p;
    p.SetUtf8("first secret");
    p.GetWide();
    p.SetWide(u"second secret");
    KxString out;
    p.CopyPlainTo(out);
  }
  // Forms, the copy's buffer, the temporary plain copy and the mask block, all checked
  // for zeros on release.
  EXPECT_GE(WatchingHeap::releases - before, 6);
  EXPECT_TRUE(WatchingHeap::live.empty());
}

// ---------------------------------------------------------------------------------------
// KxPasswordString: forms in engine-heap blocks of kind 62

// Kind 62 through operations that check each block on its way back: the whole carrier
// must be zero but for the header's distance byte (the heap clears the kind bytes itself).
struct Kind62Watch {
  static inline int frees = 0;
  static inline int dirtyFrees = 0;
  static void* Alloc(std::uint8_t kind, std::size_t size) { return OsHeapRtAlloc(kind, size); }
  static bool Free(std::uint8_t kind, void* carrier) {
    ++frees;
    const auto* b = static_cast<const std::uint8_t*>(carrier);
    const std::size_t n = malloc_usable_size(carrier);
    int nonZero = 0;
    bool onlyDistance = true;
    for (std::size_t i = 0; i < n; ++i) {
      if (b[i] == 0) continue;
      ++nonZero;
      if (i < 2 || b[i] != static_cast<std::uint8_t>(i - 2)) onlyDistance = false;
    }
    if (nonZero > 1 || !onlyDistance) ++dirtyFrees;
    return OsHeapRtFree(kind, carrier);
  }
  static void* Resize(std::uint8_t kind, void* p, std::size_t size) {
    return OsHeapRtResize(kind, p, size);
  }
  static std::size_t Size(std::uint8_t kind, void* p) { return OsHeapRtSize(kind, p); }
};

class KxPasswordStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The run-time kinds must be in place before slot 62 is taken over, or a later first
    // allocation would fill the emptied slot with them.
    OsHeapFree(OsHeapAlloc1(1));
    OsHeapRegisterKind(62, 0x003E, nullptr, nullptr, nullptr, nullptr);
    OsHeapRegisterKind(62, 0x003E, Kind62Watch::Alloc, Kind62Watch::Free, Kind62Watch::Resize,
                       Kind62Watch::Size);
    Kind62Watch::frees = Kind62Watch::dirtyFrees = 0;
    pgr::sys::SetCodePagesForProcess(1252, 850);
    KxCodePages.setUp = 0;
  }
  void TearDown() override {
    EXPECT_EQ(Kind62Watch::dirtyFrees, 0) << "a password block went back unwiped";
    OsHeapRegisterKind(62, 0x003E, nullptr, nullptr, nullptr, nullptr);
    OsHeapRegisterKind(62, 0x003E, OsHeapRtAlloc, OsHeapRtFree, OsHeapRtResize, OsHeapRtSize);
    pgr::sys::SetCodePagesForProcess(0, 0);
    KxCodePages.setUp = 0;
  }
};

class WatchedPassword : public KxPasswordString {
 public:
  void OnChange() override { ++changes; }
  int changes = 0;
};

TEST_F(KxPasswordStringTest, SettersStoreOneFormAndGetWideMakesUtf16) {
  struct Case {
    const char* what;
    void (*set)(KxPasswordString&);
  };
  const Case cases[] = {
      {"UTF-8", [](KxPasswordString& p) { p.SetUtf8(kGreetUtf8); }},
      {"UTF-32", [](KxPasswordString& p) { p.SetUtf32(kGreetUtf32); }},
      {"code page", [](KxPasswordString& p) { p.SetAnsi(kGreetAnsi); }},
      {"UTF-16", [](KxPasswordString& p) { p.SetWide(kGreetWide); }},
  };
  for (const Case& c : cases) {
    KxPasswordString p;
    c.set(p);
    EXPECT_FALSE(p.IsEmpty()) << c.what;
    const WCHAR* wide = p.GetWide();
    EXPECT_EQ(std::u16string_view(wide), kGreetWide) << c.what;
    EXPECT_EQ(p.HeldWide(), wide) << c.what;
    EXPECT_EQ(p.GetWide(), wide) << c.what;
  }
  KxPasswordString utf8;
  utf8.SetUtf8("a\xC3" "b\xE2\x82\xAC");
  EXPECT_STREQ(utf8.HeldUtf8(), "aXb\xE2\x82\xAC");
  EXPECT_EQ(utf8.Utf8Length(), 6u);
  EXPECT_EQ(utf8.CharCount(), 4u);
  KxPasswordString utf32;
  utf32.SetUtf32(U"ab\U0001D11E");
  EXPECT_EQ(utf32.CharCount(), 3u);
  EXPECT_EQ(std::u16string_view(utf32.GetWide()), u"ab\U0001D11E");
}

TEST_F(KxPasswordStringTest, EmptyTextsAndAssign) {
  KxPasswordString p(u"secret");
  const WCHAR* held = p.HeldWide();
  p.SetWide(held);
  EXPECT_EQ(p.HeldWide(), held);
  p.SetUtf8("");
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_EQ(p.GetWide()[0], 0);
  EXPECT_EQ(p.HeldWide(), nullptr);
  p.SetAnsi(nullptr);
  EXPECT_TRUE(p.IsEmpty());

  KxPasswordString source;
  source.SetUtf8("pw");
  source.GetWide();
  p.Assign(source);
  EXPECT_STREQ(p.HeldUtf8(), "pw");
  EXPECT_EQ(p.HeldWide(), nullptr);
  p.Assign(KxPasswordString());
  EXPECT_TRUE(p.IsEmpty());
  EXPECT_FALSE(p.Release(0, 0));
}

TEST_F(KxPasswordStringTest, DerivedClassesHearOfChangesWithoutTabs) {
  WatchedPassword p;
  p.SetUtf8("one");
  p.SetWide(u"two");
  EXPECT_EQ(p.changes, 2);
  p.SetWide(u"\t\t\t");
  p.SetAnsi("a\tb");
  EXPECT_EQ(p.changes, 2);
  const KxPasswordString& placeholder = KxPasswordPlaceholder();
  EXPECT_EQ(std::u16string_view(placeholder.HeldWide()), std::u16string(15, u'\t'));
  EXPECT_EQ(&placeholder, &KxPasswordPlaceholder());
  p.SetUtf8("");
  EXPECT_EQ(p.changes, 2);  // nothing stored, nothing to hear
}

TEST_F(KxPasswordStringTest, FormsLiveInKind62BlocksAndAreWipedOnEveryRelease) {
  {
    KxPasswordString p;
    p.SetUtf8(kGreetUtf8);
    EXPECT_EQ(static_cast<const std::uint8_t*>(static_cast<const void*>(p.HeldUtf8()))[-4], 62);
    const int beforeMaking = Kind62Watch::frees;
    p.GetWide();  // 8 units for 5 characters: shrunk by a copy, the larger block wiped
    EXPECT_EQ(Kind62Watch::frees - beforeMaking, 1);
    EXPECT_EQ(std::u16string_view(p.HeldWide()), kGreetWide);
    const int afterMaking = Kind62Watch::frees;
    p.SetWide(u"second secret");  // replaces both forms
    EXPECT_EQ(Kind62Watch::frees - afterMaking, 2);
    p.SetAnsi("third");
    p.Free();
    p.SetUtf32(U"fourth");
    p.GetWide();
  }
  EXPECT_GE(Kind62Watch::frees, 8);
}

}  // namespace

namespace {

TEST(KxStringControlOperations, SetCharacterHoldsOneUtf32Unit) {
  KxString tab = KxString::FromCharacter(9);
  EXPECT_EQ(tab.GetCharCount(), 1u);
  ASSERT_NE(tab.HeldUtf32(), nullptr);
  EXPECT_EQ(tab.HeldUtf32()[0], U'\t');
  EXPECT_STREQ(tab.GetUtf8(), "\t");
  tab.SetCharacter(0);
  EXPECT_TRUE(tab.IsEmpty());
  EXPECT_EQ(tab.HeldUtf32(), nullptr);
}

TEST(KxStringControlOperations, ExpandVarsKeepsOnlyTheExpandedUtf16) {
  setenv("PGR_EXPAND_TEST", "/var/tmp", 1);
  KxString path("%PGR_EXPAND_TEST%\\logs", true);
  path.ExpandVars(0);
  EXPECT_EQ(path.HeldUtf8(), nullptr);
  ASSERT_NE(path.HeldWide(), nullptr);
  EXPECT_EQ(std::u16string(path.HeldWide()), u"/var/tmp\\logs");
  EXPECT_EQ(path.HeldWideSize(), sizeof(u"/var/tmp\\logs"));

  KxString other("%PGR_EXPAND_TEST%", true);
  other.ExpandVars(5);
  EXPECT_TRUE(other.IsEmpty());

  KxString empty;
  empty.ExpandVars(0);
  EXPECT_TRUE(empty.IsEmpty());
}

}  // namespace
