// Texts that come from the Host, the engine or the container (information and error
// messages, the Host's login message, names in captions, a page's address) are shown in
// the control's windows exactly as they came: never read as markup, entities or mnemonic
// prefixes. What the user sees is read from the widget that paints it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ui_window_test.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing/modal_answerer.h"
#include "products/control/com/sabrel_enums.h"
#include "products/control/ui/builtin_dialogs.h"
#include "products/control/ui/connecting_window.h"
#include "products/control/ui/login_fields.h"
#include "products/control/ui/pin_dialog.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextEdit>

namespace {

using namespace QRavix::UI;
using namespace QRavix::UI::login_testing;
using namespace QRavix::UI::ui_window_testing;

// A button's or group box's title as it is painted: "&&" is one ampersand, any other "&"
// only underlines the character after it.
QString PlainShownTitle(const QString& title) {
  // Undoes the mnemonic marking as painting does. "a & b" loses its ampersand and gives "a  b"
  // with two spaces, while "a && b" gives "a & b"; a title holding an outside text therefore
  // matches only if its ampersands were doubled.
  QString shown;
  for (qsizetype i = 0; i < title.size(); ++i) {
    // Skips the marker and lets the next line append the character after it. An ampersand at the
    // very end has nothing to mark and is kept.
    if (title[i] == u'&' && i + 1 < title.size()) ++i;
    shown += title[i];
  }
  return shown;
}

// What a user reads in the control.
std::u16string PlainShownText(HWND control) {
  // The widget's class decides how its text is read. A null widget fails every cast below and ends
  // in the failure branch.
  QWidget* widget = WidgetOf(control);
  QString shown;
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    // With AutoText, Qt decides from the text itself whether it is markup, so a label left at that
    // setting counts as rich as soon as the outside text looks like HTML.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (rich) {
      QTextDocument document;
      // Renders the markup and takes what remains visible: "<b>x</b>" becomes "x", which then
      // differs from the expected text and fails the case.
      document.setHtml(label->text());
      shown = document.toPlainText();
    } else {
      shown = label->text();
    }
  } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    shown = line->text();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    shown = plain->toPlainText();
  } else if (auto* rich = qobject_cast<QTextEdit*>(widget)) {
    shown = rich->toPlainText();
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    shown = PlainShownTitle(group->title());
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    shown = PlainShownTitle(button->text());
  } else {
    // Does not stop the test; an empty text is returned and the caller's comparison fails too.
    ADD_FAILURE() << "no reader for this kind of control";
  }
  return shown.toStdU16String();
}

// For OpenAccessControl, which takes its domain as UTF-8 while the cases hold UTF-16.
std::string Utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

// One place that shows an outside text: `show` opens the window with `text` in it and
// returns what its control shows; `expected` is the whole text the control must show.
struct PlainTextCase {
  const char* where;
  // Runs once for each sample text, so it must close its window and put back any state of the fake
  // control that it changed.
  std::function<std::u16string(const std::u16string& text)> show;
  std::function<std::u16string(const std::u16string& text)> expected;
};

class ControlWindowPlainText : public UiWindowTest {
 protected:
  // Runs `open` while the answerer reads `control` of the dialog `templateId` and escapes.
  std::u16string ShownInDialog(UINT templateId, int control, const std::function<void()>& open) {
    // The answerer has to be armed before `open` runs, since that call returns only after the
    // dialog has closed. If the dialog never appears, `shown` stays empty and the comparison
    // fails.
    ModalAnswerer answerer;
    std::u16string shown;
    answerer.ExpectDialog(templateId, [&](HWND dialog) {
      // Read before Escape is pressed, because the control may be gone once the dialog closes.
      shown = PlainShownText(GetDlgItem(dialog, control));
      pgr::ui::testing::PressEscape()(dialog);
    });
    open();
    return shown;
  }
  // Runs `raise` while the answerer reads the message box of `textId` and `type`.
  std::u16string ShownInMessageBox(const std::function<void()>& raise, UINT textId = 0,
                                   UINT type = MB_OK | MB_ICONERROR) {
    // Works like ShownInDialog, but picks the box by text ID and type and ends it with OK. The
    // default ID 0 serves boxes that show a passed text as it is; the assigned PIN, set inside a
    // longer sentence, is matched by its ID 1811.
    ModalAnswerer answerer;
    std::u16string shown;
    answerer.ExpectMessageBox(textId, type, [&](HWND box) {
      shown = PlainShownText(GetDlgItem(box, pgr::ui::kMessageBoxTextId));
      ModalAnswerer::EndWith(IDOK)(box);
    });
    raise();
    return shown;
  }
};

TEST_F(ControlWindowPlainText, OutsideTextsShowAsTheyCameInEveryWindow) {
  const auto same = [](const std::u16string& text) { return text; };
  const PlainTextCase cases[] = {
      {"the information window's first line",
       [&](const std::u16string& text) {
         EventParamRecord param;
         // This window does not block, so it needs no answerer: it is opened, given its message,
         // read and closed in sequence.
         control_.Root().OnInfoWindow(QRavix::InfoWindowReason_Connecting, &param);
         control_.Root().OnInfoMsg(2020, text.c_str(), &param);
         const HWND window = ui_.InfoWindowHandle();
         // A missing window yields an empty text, so the case fails on comparison instead of
         // reading a control of a null window.
         std::u16string shown = window != nullptr ? PlainShownText(GetDlgItem(window, IDC_INFO_STATUS)) : u"";
         ui_.CloseInfoWindow();
         return shown;
       },
       same},
      {"an error no container handled",
       [&](const std::u16string& text) {
         return ShownInMessageBox([&] {
           EventParamRecord param;
           control_.Root().OnErrorMsg(2017, text.c_str(), &param);
         });
       },
       same},
      {"a message box with a text of its own",
       [&](const std::u16string& text) {
         return ShownInMessageBox([&] { ui_.ShowMessage(0, nullptr, text.c_str(), false); });
       },
       same},
      {"the Host's login message",
       [&](const std::u16string& text) {
         // Flags 2 asks for a code field, which selects dialog 256 rather than 225.
         return ShownInDialog(256, IDC_LOGIN_MESSAGE, [&] { OpenLogin(LoginOpener::Password, 2, text); });
       },
       same},
      {"the login's group box naming the Host",
       [&](const std::u16string& text) {
         // The name reaches the title through the fake control, not as an argument, and is cleared
         // after reading so that later cases don't inherit it.
         control_.hostName = text;
         std::u16string shown =
             ShownInDialog(256, IDC_LOGIN_GROUP, [&] { OpenLogin(LoginOpener::Password, 2); });
         // The dialog has already closed here, so clearing the name cannot alter what was read.
         control_.hostName.clear();
         return shown;
       },
       [](const std::u16string& text) { return u"Log on to " + text; }},
      {"the elevation login's caption naming the Host",
       [&](const std::u16string& text) {
         return ShownInDialog(IDD_ELEVATION_LOGIN, IDC_ELEVATION_GROUP, [&] {
           ShowElevationLogin(control_.window, control_.SecondRelaySet(), text, false, nullptr);
         });
       },
       [](const std::u16string& text) { return u"Log on to " + text; }},
      {"the PIN the server chose",
       [&](const std::u16string& text) {
         return ShownInMessageBox(
             [&] {
               EventParamRecord param;
               // The second argument chooses the path: 0 reports an assigned PIN in a message box,
               // while 1 in the next case opens the PIN dialog with the suggestion filled in.
               control_.Root().OnEnterRsaPincode(0, 0, text.c_str(), 4, 8, VARIANT_TRUE, &param);
             },
             1811, MB_OK | MB_ICONWARNING);
       },
       [](const std::u16string& text) {
         // The whole sentence is compared, so the text around the PIN must survive too, including
         // both CR LF pairs.
         return u"New PIN code assigned: " + text + u".\r\n\r\nRemember the PIN code - it will not be shown again.";
       }},
      {"the PIN the server suggests",
       [&](const std::u16string& text) {
         return ShownInDialog(IDD_CHANGE_PIN, IDC_PIN_NEW, [&] {
           EventParamRecord param;
           control_.Root().OnEnterRsaPincode(0, 1, text.c_str(), 4, 8, VARIANT_TRUE, &param);
         });
       },
       same},
      {"the confirmation's page",
       [&](const std::u16string& text) {
         return ShownInDialog(IDD_USER_CONFIRMATION, IDC_CONFIRM_PAGE,
                              [&] { ShowUserConfirmation(control_.window, text, u"host7", u"TCP"); });
       },
       same},
      {"the confirmation's remote host",
       [&](const std::u16string& text) {
         return ShownInDialog(IDD_USER_CONFIRMATION, IDC_CONFIRM_HOST,
                              [&] { ShowUserConfirmation(control_.window, u"https://pages.example", text, u"TCP"); });
       },
       same},
      {"the access-control login's domain",
       [&](const std::u16string& text) {
         // The service's answer picks the dialog: 18 leads to the credentials dialog 259, and 28,
         // used in the next case, to the code dialog 260.
         return ShownInDialog(259, IDC_LOGIN_DOMAIN, [&] { OpenAccessControl({18}, Utf8(text)); });
       },
       same},
      {"the access-control code's message naming the domain",
       [&](const std::u16string& text) {
         return ShownInDialog(260, IDC_LOGIN_MESSAGE, [&] { OpenAccessControl({28}, Utf8(text)); });
       },
       [](const std::u16string& text) {
         return u"Please enter the verification code shown by your Authenticator app for Nimbara: " + text;
       }},
  };
  for (const PlainTextCase& c : cases) {
    // Each sample targets one misreading: a tag that would vanish, an entity that would turn into
    // "<", and single and double ampersands mixed with a tag. Twelve places with three texts give
    // 36 checks.
    for (const std::u16string text : {u"<b>x</b>", u"&lt;", u"a & b && <i>c</i>"}) {
      // Names the place and the text in a failure message, as all the checks share the one line
      // below.
      SCOPED_TRACE(testing::Message() << c.where << ": " << QString::fromStdU16String(text).toStdString());
      EXPECT_EQ(c.show(text), c.expected(text));
    }
  }
}

}  // namespace
