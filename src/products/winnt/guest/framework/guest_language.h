#pragma once
// The Guest program's user-interface language: the id every window localises with, the
// main frame's start-up and switch of the language, the string loader of one language,
// and the dialog background of the program's visual style.

#include <functional>
#include <string>

#include "platform/gdi/gdi_types.h"
#include "platform/sys/types.h"

// The language the windows localise with (the resource manager's normalised selection).
void SetUiLanguageId(LANGID language);
LANGID GetUiLanguageId();

// The main frame's start-up: adds the program's eight languages to the resource manager,
// selects the stored "Language" value (0, Automatic, when absent), and makes the result
// the windows' language and the calling (GUI) thread's UI language. Returns it.
LANGID GuestLanguageStartup(LANGID storedLanguage);

// Called with the new language after a switch, so that open windows re-apply their texts
// (the main frame re-titles its own elements, the options views re-localise).
using LanguageChangeListener = std::function<void(LANGID language)>;
int AddLanguageChangeListener(LanguageChangeListener listener);
void RemoveLanguageChangeListener(int cookie);

// The language control's switch: selects `choice`, sets the windows' and the thread's
// language, stores the choice itself (0 stays "Automatic") through `store`, then tells
// every listener in the order they were added. Returns the language now in force.
LANGID GuestLanguageSwitch(LANGID choice, const std::function<void(LANGID choice)>& store);

// The string in exactly that language: false when its string block (id / 16 + 1) or the
// string is absent there; `text` is left as it was then.
bool LoadStringForLanguage(std::u16string& text, HINSTANCE module, UINT id, LANGID language);

// The program's visual styles; each paints dialogs in its own background colour.
enum class GuestVisualStyle {
  System = 0,  // the platform's 3D-face colour
  Style1,      // 0xF8F1E9
  Style2,      // 0xF5F5F5
  Style3,      // 0xFAF2F2
  Style4,      // 0xEEE7E4
  Style5,      // 0xFFFDFB
};
void SetGuestVisualStyle(GuestVisualStyle style);
GuestVisualStyle GetGuestVisualStyle();

// The dialog background of the current visual style (COLORREF).
COLORREF GetDialogBackgroundColor();
