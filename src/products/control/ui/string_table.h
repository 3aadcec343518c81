#pragma once
// The control's UI text table: the texts its windows and messages show, by text id, in
// the current user-interface language. The texts are the control's string resources, in
// English and German; a text the chosen language lacks is taken from English (1033). A
// container may replace single texts for the life of the process (custom texts win over
// every language) and choose the language; windows listen for language changes and apply
// their texts again.
//
// The engine's status reports reach the control as English texts; the control shows them
// under the message numbers 2001 to 2108 (the status messages containers know) or, for the
// few texts of our engine that have none there, 2401 and up, so that a translated table can
// replace them.
//
// Texts from the Host or the container are kept as given: plain text, never markup.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"
#include "products/control/com/ui_language.h"

namespace QRavix::UI {

// One message of the table.
struct MessageText {
  std::uint32_t number;
  const WCHAR* english;  // in a translation's table: the translated text
};

// Message numbers used by the control's engine glue.
namespace msg {
enum : std::uint32_t {
  kAuthenticationFailed = 1224,  // "Authentication failed (reason: %1!d!)."
  kHostDoesNotAllow = 1225,      // "The Host does not allow %1."
  kRemoteDesktop = 1226,
  kChat = 1227,
  kRemoteManagement = 1228,
  kFileManagement = 1229,
  kElevationAdministratorRights = 1281,
  kElevationHostWillPrompt = 1282,
  kElevationLoginHostWillPrompt = 1285,
  kElevationLoginUsesAccount = 1286,
  kInfoWindowCaption = 2300,
  kInfoWindowPleaseWait = 2301,
  kInfoWindowConnecting = 2302,
  kInfoWindowConnected = 2303,
  kInfoWindowDisconnecting = 2304,
  kInfoWindowCanceling = 2305,
  kInfoWindowClosing = 2306,
  kStatusFirst = 2001,
  kNoEncryptionAgreed = 2017,
  kHostAlreadyConnected = 2091,
  kStatusLast = 2108,
  kEngineOwnFirst = 2401,
};
}  // namespace msg

// The status messages 2001 to 2108 with their English texts, in the order the status-text
// table enters them (2018 comes after 2072). 2073 to 2090 and 2092 to 2100 are no status
// messages (some of them are the windows' own messages).
std::span<const MessageText> StatusMessages();
// The engine's status texts that have no number among those, numbered from 2401 (the chat
// window's texts take 2200 to 2213).
std::span<const MessageText> EngineOwnStatusMessages();
// The control's other messages: those of the engine glue (1224 to 1229), of the
// elevation prompts (1281, 1282, 1285, 1286) and of the information window (2300 to 2306).
std::span<const MessageText> OtherMessages();

class StringTable;

// A window that applies its texts again when the UI language changes.
class LanguageListener {
 public:
  virtual ~LanguageListener() = default;
  virtual void OnLanguageChanged(StringTable& table) = 0;
};

// Where the table's texts, pictures and language come from.
class StringTableImpl {
 public:
  virtual ~StringTableImpl() = default;
  virtual bool Load(std::uint32_t id, std::u16string* text) = 0;
  virtual bool LoadBitmap(std::uint32_t id, HBITMAP* image) = 0;
  virtual bool SetCustomText(std::uint32_t id, std::u16string_view text) = 0;
  virtual bool LoadSystemIcon(std::uint32_t id, HICON* icon) = 0;
  virtual LONG GetLanguage() = 0;
  virtual bool SetLanguage(DWORD language) = 0;
  virtual bool HasResource(std::uint32_t id, UINT type) = 0;
};

// The texts of a resource module: the string in the current language, else in English;
// custom texts before both.
class ResourceStringTable final : public StringTableImpl {
 public:
  explicit ResourceStringTable(HINSTANCE module);

  // A custom text, else the language's string, else the English one; an empty string
  // counts as none.
  bool Load(std::uint32_t id, std::u16string* text) override;
  bool LoadBitmap(std::uint32_t id, HBITMAP* image) override;
  // Only an id with a string block in the current language or in English takes a custom
  // text; it replaces an earlier one.
  bool SetCustomText(std::uint32_t id, std::u16string_view text) override;
  bool LoadSystemIcon(std::uint32_t id, HICON* icon) override;
  LONG GetLanguage() override { return language_.Get(); }
  // 0: the user's interface language; a language the control does not speak changes
  // nothing. Always true.
  bool SetLanguage(DWORD language) override;
  // Whether the block holding `id` exists for `type` in the current language or in English.
  bool HasResource(std::uint32_t id, UINT type) override;

 private:
  bool LoadIn(std::uint32_t id, LANGID language, std::u16string* text) const;

  LanguageId language_;
  std::map<std::uint32_t, std::u16string> custom_;
  HINSTANCE module_;
};

// The instance the control's string resources are registered under (on first use).
HINSTANCE ControlStringInstance();

class StringTable {
 public:
  // The table of the process, over the control's string resources.
  static StringTable& Instance();
  // A table over other texts (tests give their own).
  explicit StringTable(std::unique_ptr<StringTableImpl> impl);
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // The text of `id`; false (and `text` left as it was) when neither the current
  // language nor English has one.
  bool Load(std::uint32_t id, std::u16string* text) const;
  // Message `number` with its arguments put in for %1 to %9 ("%1!d!" and other "!...!"
  // printf forms take the argument as it is; "%%" is a per cent sign). An insert without
  // an argument stays as written. False (and `text` left as it was) when the message does
  // not load or the result is longer than kFormatLimit.
  static bool Format(const StringTable& table, std::u16string* text, std::uint32_t number,
                     const std::vector<std::u16string>& arguments);
  static constexpr std::size_t kFormatLimit = 999;

  bool LoadBitmap(std::uint32_t id, HBITMAP* image) const;
  bool LoadSystemIcon(std::uint32_t id, HICON* icon) const;
  // Replaces text `id` in every language for the life of the process; false for an id no
  // string table has.
  bool SetCustomText(std::uint32_t id, std::u16string_view text);
  LONG GetLanguage() const;
  bool HasResource(std::uint32_t id, UINT type) const;

  // Switches the language, then tells every listener in the order they were added, also
  // when the language stayed. A listener must not add or remove listeners meanwhile.
  void NotifyLanguage(DWORD language);
  // A listener added twice is told twice; removing takes every occurrence.
  void AddListener(LanguageListener* listener);
  void RemoveListener(LanguageListener* listener);

 private:
  mutable std::mutex lock_;
  std::unique_ptr<StringTableImpl> impl_;
  std::list<LanguageListener*> listeners_;
};

// The process table's language (a Language_t value) and its switch, as the control's
// Language property gets and puts it.
LONG GetLanguage();
void SetUiLanguage(DWORD language);

// Formats `format` as StringTable::Format does.
std::u16string FormatMessageArgs(const std::u16string& format,
                                 const std::vector<std::u16string>& arguments);

}  // namespace QRavix::UI
