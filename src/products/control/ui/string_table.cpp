#include "products/control/ui/string_table.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "platform/ui/resource.h"
#include "products/control/ui/ui_texts.h"

namespace QRavix::UI {
namespace {

// The engine's English status texts and the message numbers the control shows them under,
// in the order they are entered (a text entered twice keeps the later number). The engine
// text is the key (its "%s" inserts are the status record's arguments, in order); the
// message text puts them in as %1, %2, ... (see ToMessageFormat). These numbers are the
// ones containers know: never renumber them.
constexpr std::array kStatus{
    MessageText{2001, u"Connection %s is listening"},
    MessageText{2002, u"Connection %s is calling %s"},
    MessageText{2003, u"Connection %s is opening"},
    MessageText{2004, u"Connection %s could not find %s"},
    MessageText{2005, u"Connection %s failed"},
    MessageText{2006, u"Connection %s connected to %s ok"},
    MessageText{2007, u"Connection %s: %s now connected."},
    MessageText{2008, u"Connection %s connected ok"},
    MessageText{2009, u"Connection %s disconnected"},
    MessageText{2010, u"Connection %s closed ok"},
    MessageText{2011, u"Name server %s found"},
    MessageText{2012, u"Name server %s not found"},
    MessageText{2013, u"Name server(s) activated: %s %s"},
    MessageText{2014, u"No name servers active"},
    MessageText{2015, u"Out of memory"},
    MessageText{2016, u"Gateway not found"},
    MessageText{2017, u"Host and Guest can't agree on encryption"},
    MessageText{2019, u"Idle"},
    MessageText{2020, u"Opening %s..."},
    MessageText{2021, u"Opened %s ok"},
    MessageText{2022, u"Comm error with %s"},
    MessageText{2023, u"Authenticating on %s..."},
    MessageText{2024, u"Authenticated on Pelgar Host ok"},
    MessageText{2025, u"Waiting for host to confirm access"},
    MessageText{2026, u"Access denied by host"},
    MessageText{2027, u"Access allowed by host"},
    MessageText{2028, u"Closing %s ..."},
    MessageText{2029, u"Closed %s ok"},
    MessageText{2030, u"Authenticating on Security Server"},
    MessageText{2031, u"Pelgar Security Server: Unknown Guest"},
    MessageText{2032, u"Pelgar Security Server: Not authorized"},
    MessageText{2033, u"Pelgar Security Server: Unknown Host"},
    MessageText{2034, u"Pelgar Security Server: Guest ID was disabled"},
    MessageText{2035, u"Password too long"},
    MessageText{2036, u"Pelgar Guest ID too long"},
    MessageText{2037, u"Username too long"},
    MessageText{2038, u"Directory Service alias name too long"},
    MessageText{2039, u"No access. Closed user group"},
    MessageText{2040, u"Host does not support classic transport"},
    MessageText{2041, u"Alter authentication method or update host"},
    MessageText{2042, u"Invalid credentials, please retry"},
    MessageText{2043, u"Too many invalid credentials entered"},
    MessageText{2044, u"Please enter a new password"},
    MessageText{2045, u"No response from %s"},
    MessageText{2046, u"Session ended by Host"},
    MessageText{2047, u"Unsupported authentication method"},
    MessageText{2048, u"Running"},
    MessageText{2049, u"Directory Service open error"},
    MessageText{2050, u"Directory Service group not found"},
    MessageText{2051, u"Directory Service user not found"},
    MessageText{2052, u"Login to Directory Service failed"},
    MessageText{2053, u"No Distinguished Name could be found for this login name"},
    MessageText{2054, u"Directory Service object not found"},
    MessageText{2055, u"Secure Sockets Layer (SSL) is required by this Directory Service"},
    MessageText{2056, u"Directory Services: Unsupported authentication method"},
    MessageText{2057, u"The Directory Service failed to authenticate"},
    MessageText{2058, u"Directory Services: Insufficient rights"},
    MessageText{2059, u"Directory Service not found"},
    MessageText{2060, u"Could not connect to Directory Service"},
    MessageText{2061, u"Directory Services: Unsupported feature"},
    MessageText{2062, u"Directory Services error"},
    MessageText{2063, u"Pelgar Security Server service not available"},
    MessageText{2064, u"New password rejected. It was used before, is too short, or needs to include a digit"},
    MessageText{2065, u"Pelgar Security Server connect error %s"},
    MessageText{2066, u"RSA SecurID server failed to validate credential"},
    MessageText{2067, u"RSA SecurID pincode changed ok"},
    MessageText{2068, u"RSA SecurID next PASSCODE required"},
    MessageText{2069, u"RSA SecurID Server connect error %s"},
    MessageText{2070, u"Remote control disallowed"},
    MessageText{2071, u"Image could not be created"},
    MessageText{2072, u"Background bitmap could not be created"},
    MessageText{2018, u"Host does not allow classic encryption. Try another encryption"},
    MessageText{2091, u"The Host is already connected and doesn't allow further connections"},
    MessageText{2101, u"The Nimbara configuration on the Host is incomplete."},
    MessageText{2102, u"The Host itself could not be authorized by Nimbara. Please verify Nimbara credentials on Host."},
    MessageText{2103, u"The Host failed to connect to Nimbara for authentication"},
    MessageText{2104, u"Failed to establish a secured connection"},
    MessageText{2105, u"The Host is disabled in Nimbara. Contact your Nimbara domain administrator."},
    MessageText{2106, u"Failed to connect to Nimbara Device Access Control. If the problem persists please contact Pelgar support"},
    MessageText{2107, u"Host generic error %s"},
    MessageText{2108, u"The connection was cancelled"},
};

// Status texts our engine reports that have no number among the ones above (two differ
// from a listed text only in a letter). They get numbers past the status range, so that a
// container still receives a number it can tell apart, and the range stays free for the
// numbers containers expect.
constexpr std::array kEngineOwn{
    MessageText{2401, u"Host does not support Classic transport"},
    MessageText{2402, u"There is no network on your device"},
    MessageText{2403, u"RSA SecurID server failed to validate credentials"},
    MessageText{2404, u"The Host gave a login answer this Guest does not know"},
    MessageText{2405, u"The Host named an access-control address that is not allowed"},
    MessageText{2406, u"The session is not encrypted: credentials were not sent"},
    MessageText{2407, u"The Host does not encrypt sessions, and this connection asks for encryption"},
};

constexpr std::array kOther{
    MessageText{1224, u"Authentication failed (reason: %1!d!)."},
    MessageText{1225, u"The Host does not allow %1."},
    MessageText{1226, u"Remote Desktop"},
    MessageText{1227, u"Chat"},
    MessageText{1228, u"Remote Management"},
    MessageText{1229, u"File Management"},
    MessageText{1281, u"This will get you Administrator rights on the host"},
    // The double blank before "administrator" is part of the text.
    MessageText{1282, u"This will prompt the Host user to grant you  administrator rights"},
    MessageText{1285, u"If the password is right, the host user will get a prompt"},
    MessageText{1286, u"If the password is right, the host will use the account"},
    // The information window: caption, second line, and the first line by reason.
    MessageText{2300, u"Sabrel"},
    MessageText{2301, u"Please wait\u2026"},
    MessageText{2302, u"Connecting"},
    MessageText{2303, u"Connected"},
    MessageText{2304, u"Disconnecting"},
    MessageText{2305, u"Canceling"},
    MessageText{2306, u"Closing\u2026"},
};

// "%s" inserts become %1, %2, ...; "%%" stays.
std::u16string ToMessageFormat(const WCHAR* english) {
  std::u16string out;
  int next = 1;
  for (const WCHAR* p = english; *p != 0; ++p) {
    if (p[0] == u'%' && p[1] == u's') {
      out += u'%';
      out += static_cast<WCHAR>(u'0' + next++);
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

std::span<const MessageText> StatusMessages() { return kStatus; }
std::span<const MessageText> EngineOwnStatusMessages() { return kEngineOwn; }
std::span<const MessageText> OtherMessages() { return kOther; }

namespace {

// The control's string resources: the tables above with the windows' texts in English,
// and the German translations. The other languages the control speaks have no table of
// their own yet: their look-ups fall back to English. The layer keeps views of these texts,
// so they live as long as the process.
struct ControlStrings {
  std::vector<std::u16string> formats;  // the status texts in message form
  std::vector<pgr::ui::ResString> english;
  std::vector<pgr::ui::ResString> german;
  std::vector<pgr::ui::ResLanguage> languages;
  pgr::ui::ResModule module{};

  ControlStrings() {
    formats.reserve(kStatus.size() + kEngineOwn.size());
    for (const std::span<const MessageText> list :
         {std::span<const MessageText>(kStatus), std::span<const MessageText>(kEngineOwn)}) {
      for (const MessageText& m : list) {
        formats.push_back(ToMessageFormat(m.english));
        english.push_back({m.number, formats.back()});
      }
    }
    for (const MessageText& m : kOther) english.push_back({m.number, m.english});
    for (const MessageText& m : WindowTextsEnglish()) english.push_back({m.number, m.english});
    for (const MessageText& m : WindowTextsGerman()) german.push_back({m.number, m.english});
    languages.push_back({1033, english.data(), english.size(), nullptr, 0, nullptr, 0, nullptr, 0});
    languages.push_back({1031, german.data(), german.size(), nullptr, 0, nullptr, 0, nullptr, 0});
    module = {"control-strings", languages.data(), languages.size()};
  }
};

// The instance handle is the address of this object: distinct from every module's own.
const char kStringsTag = 0;

}  // namespace

HINSTANCE ControlStringInstance() {
  static const ControlStrings strings;
  static const HINSTANCE instance = pgr::ui::RegisterResourceModule(
      strings.module, reinterpret_cast<HINSTANCE>(const_cast<char*>(&kStringsTag)));
  return instance;
}

ResourceStringTable::ResourceStringTable(HINSTANCE module) : module_(module) {}

bool ResourceStringTable::LoadIn(std::uint32_t id, LANGID language, std::u16string* text) const {
  std::u16string found;
  if (!pgr::ui::LoadStringForLanguage(module_, id, language, &found) || found.empty()) return false;
  if (text != nullptr) *text = std::move(found);
  return true;
}

bool ResourceStringTable::Load(std::uint32_t id, std::u16string* text) {
  if (const auto custom = custom_.find(id); custom != custom_.end()) {
    if (text != nullptr) *text = custom->second;
    return true;
  }
  const auto language = static_cast<LANGID>(language_.Get());
  if (LoadIn(id, language, text)) return true;
  return language != kResourceFallbackLanguage && LoadIn(id, kResourceFallbackLanguage, text);
}

bool ResourceStringTable::LoadBitmap(std::uint32_t id, HBITMAP* image) {
  if (image == nullptr) return false;
  HBITMAP loaded = pgr::ui::LoadBitmapResource(module_, id, static_cast<LANGID>(language_.Get()));
  if (loaded == nullptr) return false;
  *image = loaded;
  return true;
}

bool ResourceStringTable::SetCustomText(std::uint32_t id, std::u16string_view text) {
  if (!HasResource(id, RT_STRING)) return false;
  custom_[id] = std::u16string(text);
  return true;
}

bool ResourceStringTable::LoadSystemIcon(std::uint32_t id, HICON* icon) {
  if (icon == nullptr) return false;
  HANDLE loaded = LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED);
  if (loaded == nullptr) return false;
  *icon = static_cast<HICON>(loaded);
  return true;
}

bool ResourceStringTable::SetLanguage(DWORD language) {
  language_.Set(language);
  return true;
}

bool ResourceStringTable::HasResource(std::uint32_t id, UINT type) {
  const auto language = static_cast<LANGID>(language_.Get());
  if (pgr::ui::HasResource(module_, type, id, language)) return true;
  return language != kResourceFallbackLanguage &&
         pgr::ui::HasResource(module_, type, id, kResourceFallbackLanguage);
}

StringTable& StringTable::Instance() {
  static StringTable table(std::make_unique<ResourceStringTable>(ControlStringInstance()));
  return table;
}

StringTable::StringTable(std::unique_ptr<StringTableImpl> impl) : impl_(std::move(impl)) {}

bool StringTable::Load(std::uint32_t id, std::u16string* text) const {
  std::lock_guard guard(lock_);
  return impl_->Load(id, text);
}

bool StringTable::LoadBitmap(std::uint32_t id, HBITMAP* image) const {
  std::lock_guard guard(lock_);
  return impl_->LoadBitmap(id, image);
}

bool StringTable::LoadSystemIcon(std::uint32_t id, HICON* icon) const {
  std::lock_guard guard(lock_);
  return impl_->LoadSystemIcon(id, icon);
}

bool StringTable::SetCustomText(std::uint32_t id, std::u16string_view text) {
  std::lock_guard guard(lock_);
  return impl_->SetCustomText(id, text);
}

LONG StringTable::GetLanguage() const {
  std::lock_guard guard(lock_);
  return impl_->GetLanguage();
}

bool StringTable::HasResource(std::uint32_t id, UINT type) const {
  std::lock_guard guard(lock_);
  return impl_->HasResource(id, type);
}

void StringTable::NotifyLanguage(DWORD language) {
  std::list<LanguageListener*> listeners;
  {
    std::lock_guard guard(lock_);
    impl_->SetLanguage(language);
    listeners = listeners_;
  }
  // Told without the lock: each listener loads its texts again.
  for (LanguageListener* listener : listeners) listener->OnLanguageChanged(*this);
}

void StringTable::AddListener(LanguageListener* listener) {
  if (listener == nullptr) return;
  std::lock_guard guard(lock_);
  listeners_.push_back(listener);
}

void StringTable::RemoveListener(LanguageListener* listener) {
  std::lock_guard guard(lock_);
  listeners_.remove(listener);
}

LONG GetLanguage() { return StringTable::Instance().GetLanguage(); }

void SetUiLanguage(DWORD language) { StringTable::Instance().NotifyLanguage(language); }

std::u16string FormatMessageArgs(const std::u16string& format,
                                 const std::vector<std::u16string>& arguments) {
  std::u16string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const WCHAR c = format[i];
    if (c != u'%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    const WCHAR d = format[i + 1];
    if (d == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    if (d < u'1' || d > u'9') {
      out += c;
      continue;
    }
    const std::size_t index = static_cast<std::size_t>(d - u'1');
    std::size_t end = i + 2;
    // A "!printf form!" after the insert number: the argument is already text.
    if (end < format.size() && format[end] == u'!') {
      const std::size_t close = format.find(u'!', end + 1);
      if (close != std::u16string::npos) end = close + 1;
    }
    if (index < arguments.size()) {
      out += arguments[index];
    } else {
      out.append(format, i, end - i);
    }
    i = end - 1;
  }
  return out;
}

bool StringTable::Format(const StringTable& table, std::u16string* text, std::uint32_t number,
                         const std::vector<std::u16string>& arguments) {
  std::u16string format;
  if (!table.Load(number, &format)) return false;
  std::u16string formatted = FormatMessageArgs(format, arguments);
  if (formatted.size() > kFormatLimit) return false;
  if (text != nullptr) *text = std::move(formatted);
  return true;
}

}  // namespace QRavix::UI
