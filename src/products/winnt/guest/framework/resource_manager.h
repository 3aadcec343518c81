#pragma once
// The Guest program's resource manager: the one process-wide object that knows the
// selected user-interface language and loads texts, images and icons in it, falling back
// to English. Dialogs, pages and their text records load every text through it; the main
// frame fills it at start and switches it from its language control (guest_language.h).
//
// Only the GUI thread uses it.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"
#include "lib/layout/control_records.h"
#include "products/winnt/guest/framework/image.h"

// The languages the program offers, in the order its language control shows them; 0 is
// "Automatic" (the platform's language when the program has it, else English).
struct GuestLanguage {
  LANGID id;
  const char16_t* name;
};
inline constexpr GuestLanguage kGuestLanguages[] = {
    {0, u"Automatic"},    {1030, u"Dansk"},   {1031, u"Deutsch"},
    {1033, u"English"},   {1034, u"Español"}, {1036, u"Français"},
    {1041, u"日本語"},    {1042, u"한국어"},  {1049, u"Русский"},
};

inline constexpr LANGID kGuestDefaultLanguage = 1033;

// The LANGID whose resources serve a selected language: the program's translations keep
// their own LANGID, both Portuguese variants read the Brazilian texts, every other
// language reads English.
LANGID NormaliseGuestLanguage(LANGID language);

// The LANGID the program stores for a language by its primary language (Portuguese also
// by its country); 0 when the program has no mapping for that primary language.
LANGID MapGuestLanguage(LANGID language);

// Three LANGIDs the platform reports, asked in this order: the user's UI language, the
// system's UI language, the user's default language.
using LanguageDetector = std::function<std::array<LANGID, 3>()>;
std::array<LANGID, 3> DetectPlatformLanguages();

// The language state of the translator: the languages the program added, the module its
// strings come from and the selected language. (The program kept this in an MFC array
// class of language records; only its state and rules matter here.)
class CLanguageArray {
 public:
  // Detects once, with English as the current selection, so that a selection exists
  // before the first Select.
  CLanguageArray(HINSTANCE module, LanguageDetector detector);

  void Add(LANGID language) { supported_.push_back(language); }
  // By the primary language of `language` (see SelectLanguage in IResourceManagerImpl).
  void Select(LANGID language);
  // The platform's language mapped as Select maps it; the current selection when the
  // platform's language has no mapping.
  LANGID Detect() const;

  LANGID Selected() const { return static_cast<LANGID>(selected_); }
  LANGID Normalised() const { return NormaliseGuestLanguage(Selected()); }
  const std::vector<int>& Supported() const { return supported_; }
  HINSTANCE Module() const { return module_; }
  LANGID DefaultLanguage() const { return static_cast<LANGID>(default_); }

 private:
  std::vector<int> supported_;
  HINSTANCE module_;
  int selected_ = kGuestDefaultLanguage;
  int default_ = kGuestDefaultLanguage;
  LanguageDetector detector_;
};

// The language implementation behind the manager; the operations keep this order.
class IResourceManagerImpl {
 public:
  virtual ~IResourceManagerImpl() = default;
  // True when found; `text` is left as it was otherwise.
  virtual bool LoadString(UINT id, std::u16string& text) = 0;
  virtual bool HasDialogResource(UINT id) = 0;
  // True when found; the image takes the new bitmap.
  virtual bool LoadImage(UINT id, CImage& image) = 0;
  virtual void SetOverride(UINT id, const std::u16string& text) = 0;
  virtual bool LoadIcon(UINT id, HICON& icon) = 0;
  virtual void AddLanguage(LANGID language) = 0;
  // The selected language, normalised.
  virtual LANGID GetLanguage() = 0;
  // Always true. 0 selects "Automatic"; a language whose primary language the program
  // does not map leaves the selection as it is.
  virtual bool SelectLanguage(LANGID language) = 0;
  // In the selected language or in English. For RT_STRING the string's block counts.
  virtual bool HasResource(UINT id, UINT type) = 0;
};

// The implementation the program uses: texts from the module's string tables in the
// selected language, then English; overrides before both.
class CResourceManagerTranslator : public IResourceManagerImpl {
 public:
  explicit CResourceManagerTranslator(HINSTANCE module,
                                      LanguageDetector detector = DetectPlatformLanguages);

  bool LoadString(UINT id, std::u16string& text) override;
  bool HasDialogResource(UINT id) override;
  bool LoadImage(UINT id, CImage& image) override;
  // Refused for an id whose string block the module lacks (HasResource with RT_STRING).
  void SetOverride(UINT id, const std::u16string& text) override;
  // The module's icon of that id, else the platform's own icon (IDI_*) of that id; a
  // shared handle at the system's icon size, which the caller must not destroy.
  bool LoadIcon(UINT id, HICON& icon) override;
  void AddLanguage(LANGID language) override;
  LANGID GetLanguage() override;
  bool SelectLanguage(LANGID language) override;
  bool HasResource(UINT id, UINT type) override;

  const CLanguageArray& Languages() const { return *languages_; }

 private:
  std::unique_ptr<CLanguageArray> languages_;
  std::map<UINT, std::u16string> overrides_;
  HINSTANCE module_;
};

class CResourceManager : public CControlTextSource {
 public:
  explicit CResourceManager(std::unique_ptr<IResourceManagerImpl> impl);
  ~CResourceManager() override;
  CResourceManager(const CResourceManager&) = delete;
  CResourceManager& operator=(const CResourceManager&) = delete;

  // The process-wide manager, made on first use with a translator over the program's own
  // module (GetModuleHandleW(nullptr)) and destroyed at process exit.
  static CResourceManager& Instance();
  // Replaces the process-wide manager (tests); null makes the next Instance() start a
  // fresh one.
  static void SetInstance(std::unique_ptr<CResourceManager> manager);

  bool LoadString(UINT id, std::u16string& text);
  bool LoadImage(UINT id, CImage& image);
  bool LoadIcon(UINT id, HICON& icon);
  bool HasDialogResource(UINT id);
  bool HasResource(UINT id, UINT type);
  void SetOverride(UINT id, const std::u16string& text);
  void AddLanguage(LANGID language);
  // False when there is no implementation.
  bool SelectLanguage(LANGID language);
  // English when there is no implementation.
  LANGID GetLanguage();

  IResourceManagerImpl* Impl() const { return impl_.get(); }

  // What the control text records take: the strings, and the icons by LoadIcon.
  bool LoadControlText(UINT id, std::u16string& text) override { return LoadString(id, text); }
  bool HasControlIcon(UINT id) override {
    HICON icon = nullptr;
    return LoadIcon(id, icon);
  }
  bool LoadControlIcon(UINT id, HICON& icon) override { return LoadIcon(id, icon); }

 private:
  std::unique_ptr<IResourceManagerImpl> impl_;
};
