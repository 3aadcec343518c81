// The run-program dialog as a user meets it: the history offered from the registry, the
// global name that follows the local one, and the history written back on OK (newest
// first, no name twice, at most 100).

#include "products/winnt/guest/framework/dlg_run_program.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/kx/kx_registry.h"
#include "platform/sys/ini.h"
#include "platform/sys/registry.h"
#include "platform/ui/beep.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/dlg_dialog.h"
#include "platform/ui/message.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/testing/shell_recorder.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/guest_settings.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "support/ui_screens.h"
#include "guest_test_fixture.h"
#include "window_texts.h"

namespace {

using guest_test::ComboItems;
using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

// Value names carry exactly three digits, padded with zeros: Numbered(u"FileName", 7) gives
// FileName007 and 104 gives FileName104. The arithmetic holds for 0 to 999; at 1000 the hundreds
// position would go past '9' and yield a colon.
std::u16string Numbered(const char16_t* prefix, int n) {
  std::u16string name(prefix);
  name += static_cast<char16_t>(u'0' + n / 100);
  name += static_cast<char16_t>(u'0' + n / 10 % 10);
  name += static_cast<char16_t>(u'0' + n % 10);
  return name;
}

// Unlike Numbered this pads nothing, so 7 gives program7. It makes the stored data, not the value
// names. Widening each char is enough because std::to_string yields plain ASCII digits here.
std::u16string NumberedText(const char16_t* stem, int n) {
  std::u16string text(stem);
  for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
  return text;
}

// Types into a drop-down combo box's edit field, as a user does.
void TypeInto(HWND combo, const QString& text) {
  // The keys go to the line edit inside the combo box, so the dialog sees one change per
  // character. Nothing is cleared first, so callers start from an empty field.
  auto* box = static_cast<QComboBox*>(WidgetOf(combo));
  box->lineEdit()->setFocus();
  QTest::keyClicks(box->lineEdit(), text);
}

// Opens the list and clicks its row `index`.
void Pick(HWND combo, int index) {
  // The list has to be open before its geometry is asked for, since the row's rectangle comes from
  // the view as laid out.
  SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
  QAbstractItemView* view = static_cast<QComboBox*>(WidgetOf(combo))->view();
  const QPoint at = view->visualRect(view->model()->index(index, 0)).center();
  // visualRect answers in viewport coordinates, which is why the click goes to the viewport and
  // not to the view itself.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Gives each test an empty history key and the means to fill and read it without going through the
// dialog. What the dialog reads or writes is thus checked against the registry itself.
class GuestDlgRunProgram : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    // The path is taken from the dialog, so the helpers and the dialog work on the same key. It
    // has to be set before the first delete, which uses it.
    key_ = std::u16string(CDlgPrmRunProgram::HistoryKey().GetString());
    DeleteRegistryTree(key_.c_str());
  }
  void TearDown() override {
    // Clearing here as well as in SetUp keeps one test's history from reaching the next, even if a
    // test stopped at a failed assertion. Windows go before the base class tears down what it set
    // up.
    DeleteRegistryTree(key_.c_str());
    guest_test::DestroyAllTopLevel();
    GuestResourcesTest::TearDown();
  }

  // Writes entries under consecutive numbers from `first` on, without removing what is there: a
  // shorter list stored over a longer one would leave the old tail readable. A failed ASSERT_TRUE
  // returns from this helper, not from the calling test.
  void Store(const char16_t* prefix, const std::vector<std::u16string>& entries, int first = 0) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      ASSERT_TRUE(RegWriteString(HKEY_CURRENT_USER, key_.c_str(),
                                 Numbered(prefix, first + static_cast<int>(i)).c_str(),
                                 entries[i].c_str()));
    }
  }
  // The stored list as the dialog reads it: from 0 until one is missing (at most 200).
  std::vector<std::u16string> Stored(const char16_t* prefix) {
    std::vector<std::u16string> entries;
    WCHAR buffer[512];
    // The bound lies above the hundred the dialog keeps, so a list that grew too long shows up as
    // too long instead of being cut here.
    for (int i = 0; i < 200; ++i) {
      if (!RegReadString(HKEY_CURRENT_USER, key_.c_str(), Numbered(prefix, i).c_str(), buffer,
                         sizeof buffer, false)) {
        break;
      }
      entries.emplace_back(buffer);
    }
    return entries;
  }
  // An empty optional means no value was stored, which a plain 0 could not tell from a stored mode
  // 0.
  std::optional<DWORD> StoredShow() {
    DWORD value = 0;
    if (!RegReadDword(HKEY_CURRENT_USER, key_.c_str(), u"Show", &value, false)) return std::nullopt;
    return value;
  }

  std::u16string key_;
};

TEST_F(GuestDlgRunProgram, TheHistoryIsKeptUnderTheProgramsKey) {
  EXPECT_EQ(key_, u"Software\\Pelgar\\Pelgar Remote Desktop Guest\\History\\Run Program");
}

TEST_F(GuestDlgRunProgram, OpensWithTheStoredHistoryAndShowMode) {
  // Five names; the list ends at the first missing number, whatever follows it.
  Store(u"FileName", {u"notepad.exe", u"C:\\Tools\\a.exe", u"cmd", u"calc.exe", u"regedit"});
  // FileName000 to FileName004 exist, 005 does not, and this one is FileName006. Reading stops at
  // 005, so the list below has five names.
  Store(u"FileName", {u"beyond the gap"}, 6);
  Store(u"CommandLine", {u"/s", u"-v"});
  // The stored number is the row in the show list: 2 selects the third row, Minimized.
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, key_.c_str(), u"Show", 2));

  CDlgPrmRunProgram dialog;
  ModalAnswerer answerer;
  // The callback has to be registered before DoModal, which does not return until the dialog is
  // closed. That is why the callback ends by clicking a button.
  answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
    EXPECT_EQ(Text(window), u"Run Program or App");
    const HWND local = GetDlgItem(window, IDC_RUN_LOCAL_NAME);
    EXPECT_EQ(ComboItems(local), (std::vector<std::u16string>{u"notepad.exe", u"C:\\Tools\\a.exe",
                                                               u"cmd", u"calc.exe", u"regedit"}));
    // The history is offered in the list, but its newest entry is not put into the edit field.
    EXPECT_EQ(Text(local), u"");
    EXPECT_EQ(ComboItems(GetDlgItem(window, IDC_RUN_COMMAND_LINE)),
              (std::vector<std::u16string>{u"/s", u"-v"}));
    const HWND show = GetDlgItem(window, IDC_RUN_SHOW);
    EXPECT_EQ(ComboItems(show),
              (std::vector<std::u16string>{u"Normal", u"Maximized", u"Minimized"}));
    EXPECT_EQ(SendMessageW(show, CB_GETCURSEL, 0, 0), kRunShowMinimized);
    EXPECT_EQ(IsDlgButtonChecked(window, IDC_RUN_LOCAL_RADIO), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(window, IDC_RUN_GLOBAL_RADIO), BST_UNCHECKED);
    pgr::test::SaveScreen(WidgetOf(window), "guest_run_program_659_en");
    pgr::ui::testing::ClickControl(IDCANCEL)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  // Cancel writes nothing.
  EXPECT_EQ(Stored(u"FileName").size(), 5u);
  EXPECT_EQ(StoredShow(), 2u);
}

TEST_F(GuestDlgRunProgram, AShowModeThatIsNoModeSelectsTheFirst) {
  // The list has rows 0 to 2, so 7 matches none of them and the selection falls back to the first
  // row.
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, key_.c_str(), u"Show", 7));
  CDlgPrmRunProgram dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
    EXPECT_EQ(SendMessageW(GetDlgItem(window, IDC_RUN_SHOW), CB_GETCURSEL, 0, 0), kRunShowNormal);
    // With nothing stored the list is empty, without a blank row.
    EXPECT_EQ(ComboItems(GetDlgItem(window, IDC_RUN_LOCAL_NAME)).size(), 0u);
    pgr::ui::testing::ClickControl(IDCANCEL)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(GuestDlgRunProgram, ANameChosenAgainIsStoredOnceAndFirst) {
  // `pick` decides: 0 or more clicks that row, -1 types `typed`. The first entry of `expected` is
  // also the name the dialog must return. In the second case NOTEPAD.EXE replaces notepad.exe, so
  // names compare without regard to case and the newest spelling wins.
  struct Case {
    const char* what;
    int pick;              // a row of the list, or -1
    const char* typed;     // else this is typed
    std::vector<std::u16string> expected;
  } cases[] = {
      {"picked from the list", 2, nullptr, {u"cmd", u"notepad.exe", u"C:\\Tools\\a.exe"}},
      {"typed in another case", -1, "NOTEPAD.EXE",
       {u"NOTEPAD.EXE", u"C:\\Tools\\a.exe", u"cmd"}},
      {"a new name", -1, "calc.exe", {u"calc.exe", u"notepad.exe", u"C:\\Tools\\a.exe", u"cmd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case's OK rewrote the list, so each case starts again from the same three
    // names.
    DeleteRegistryTree(key_.c_str());
    Store(u"FileName", {u"notepad.exe", u"C:\\Tools\\a.exe", u"cmd"});
    CDlgPrmRunProgram dialog;
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
      const HWND local = GetDlgItem(window, IDC_RUN_LOCAL_NAME);
      if (c.pick >= 0) {
        Pick(local, c.pick);
      } else {
        TypeInto(local, c.typed);
      }
      pgr::ui::testing::ClickControl(IDOK)(window);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(std::u16string(dialog.m_strFileName.GetString()), c.expected.front());
    // Comparing the whole list also catches leftovers: moving cmd from row 2 to the front must
    // leave three entries, not four.
    EXPECT_EQ(Stored(u"FileName"), c.expected);
  }
}

TEST_F(GuestDlgRunProgram, TheHistoryIsReadAndKeptAtAHundredEntries) {
  std::vector<std::u16string> names, lines;
  // Five more than the limit, so program100 to program104 are stored but must not be offered.
  for (int i = 0; i < 105; ++i) {
    names.push_back(NumberedText(u"program", i));
    lines.push_back(NumberedText(u"/arg", i));
  }
  Store(u"FileName", names);
  Store(u"CommandLine", lines);

  CDlgPrmRunProgram dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
    const HWND local = GetDlgItem(window, IDC_RUN_LOCAL_NAME);
    EXPECT_EQ(ComboItems(local).size(), 100u);
    EXPECT_EQ(ComboItems(GetDlgItem(window, IDC_RUN_COMMAND_LINE)).size(), 100u);
    TypeInto(local, "fresh.exe");
    TypeInto(GetDlgItem(window, IDC_RUN_COMMAND_LINE), "/fresh");
    pgr::ui::testing::ClickControl(IDOK)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);

  // The new entry first, then the first 99 of the old; the hundred-and-first read from
  // where the old list went on is never read again.
  std::vector<std::u16string> expectedNames{u"fresh.exe"}, expectedLines{u"/fresh"};
  // Old entry i moves to place i + 1: program0 lands at 1 and program98 at 99, the last place.
  // program99 drops out.
  for (int i = 0; i < 99; ++i) {
    expectedNames.push_back(names[static_cast<std::size_t>(i)]);
    expectedLines.push_back(lines[static_cast<std::size_t>(i)]);
  }
  std::vector<std::u16string> storedNames = Stored(u"FileName");
  // Values numbered 100 and up from the setup may still be there, and Stored would read on into
  // them. The min keeps resize from padding a short list with empty strings, which would blur a
  // failure.
  storedNames.resize(std::min<std::size_t>(storedNames.size(), 100));
  EXPECT_EQ(storedNames, expectedNames);
  std::vector<std::u16string> storedLines = Stored(u"CommandLine");
  storedLines.resize(std::min<std::size_t>(storedLines.size(), 100));
  EXPECT_EQ(storedLines, expectedLines);

  // A second dialog object can show the new order only by reading it back from the registry.
  CDlgPrmRunProgram again;
  answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
    const std::vector<std::u16string> shown = ComboItems(GetDlgItem(window, IDC_RUN_LOCAL_NAME));
    EXPECT_EQ(shown, expectedNames);
    pgr::ui::testing::ClickControl(IDCANCEL)(window);
  });
  EXPECT_EQ(again.DoModal(), IDCANCEL);
}

TEST_F(GuestDlgRunProgram, TheGlobalNameFollowsTheLocalNameAndCanBeChosen) {
  Store(u"FileName", {u"C:\\Windows\\System32\\cmd.exe", u"old.exe"});
  CDlgPrmRunProgram dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
    const HWND local = GetDlgItem(window, IDC_RUN_LOCAL_NAME);
    const HWND global = GetDlgItem(window, IDC_RUN_GLOBAL_NAME);
    TypeInto(local, "c:\\windows\\notepad.exe");
    // The Windows directory is matched without regard to case, while the rest of the path stays as
    // typed.
    EXPECT_EQ(Text(global), u"%WINDIR%\\notepad.exe");
    // Picking a row replaces the typed text, and the global name has to follow a pick just as it
    // follows typing.
    Pick(local, 0);
    EXPECT_EQ(Text(global), u"%WINDIR%\\System32\\cmd.exe");
    TypeInto(GetDlgItem(window, IDC_RUN_COMMAND_LINE), "/k dir");
    Pick(GetDlgItem(window, IDC_RUN_SHOW), kRunShowMaximized);
    guest_test::ClickBox(GetDlgItem(window, IDC_RUN_GLOBAL_RADIO));
    EXPECT_EQ(IsDlgButtonChecked(window, IDC_RUN_LOCAL_RADIO), BST_UNCHECKED);
    pgr::ui::testing::ClickControl(IDOK)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // With the global button chosen, the result is the derived name and not the text of the local
  // field.
  EXPECT_EQ(std::u16string(dialog.m_strFileName.GetString()), u"%WINDIR%\\System32\\cmd.exe");
  EXPECT_EQ(std::u16string(dialog.m_strCommandLine.GetString()), u"/k dir");
  EXPECT_EQ(dialog.m_nShowMode, kRunShowMaximized);
  // A global name is no local name: the list stays as it was.
  EXPECT_EQ(Stored(u"FileName"),
            (std::vector<std::u16string>{u"C:\\Windows\\System32\\cmd.exe", u"old.exe"}));
  // The command line and the show mode are stored even when the name is not.
  EXPECT_EQ(Stored(u"CommandLine"), (std::vector<std::u16string>{u"/k dir"}));
  EXPECT_EQ(StoredShow(), 1u);
}

TEST_F(GuestDlgRunProgram, OkWithoutANameKeepsTheDialogOpen) {
  CDlgPrmRunProgram dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
    // The log is emptied right before the click, so the single beep counted below belongs to the
    // refused OK.
    pgr::ui::ClearBeepLog();
    pgr::ui::testing::ClickControl(IDOK)(window);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(pgr::ui::BeepLog().size(), 1u);
    pgr::ui::testing::ClickControl(IDCANCEL)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  EXPECT_TRUE(Stored(u"FileName").empty());
  // SetUp removed the key, so a missing value shows that neither the refused OK nor the Cancel
  // wrote anything.
  EXPECT_FALSE(StoredShow().has_value());
}

TEST_F(GuestDlgRunProgram, ALanguageSwitchShowsTheGermanTexts) {
  struct Expected {
    int id;
    const char16_t* english;
    const char16_t* german;
  } texts[] = {
      {IDC_RUN_NAME_GROUP, u"File name, app package name or command",
       u"Dateiname, App-Paketname oder Befehl"},
      {IDC_RUN_LOCAL_LABEL, u"Local name:", u"Lokaler Name:"},
      {IDC_RUN_GLOBAL_LABEL, u"Global name (Windows only):", u"Globaler Name (nur Windows):"},
      {IDC_RUN_OPTIONS_GROUP, u"Options", u"Optionen"},
      {IDC_RUN_COMMAND_LABEL, u"Command line:", u"Befehlszeile:"},
      {IDC_RUN_SHOW_LABEL, u"Show:", u"Anzeigen:"},
      {IDC_RUN_HELP_LINK, u"Knowledge base", u"Wissensdatenbank"},
      {IDCANCEL, u"Cancel", u"Abbrechen"},
  };
  Store(u"FileName", {u"notepad.exe", u"cmd"});
  // A mode other than the first makes the later check meaningful: a selection lost when the rows
  // are translated would not read as Maximized.
  ASSERT_TRUE(RegWriteDword(HKEY_CURRENT_USER, key_.c_str(), u"Show", 1));
  CDlgPrmRunProgram dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
    for (const auto& t : texts) EXPECT_EQ(Text(GetDlgItem(window, t.id)), t.english) << t.id;
    // 1031 is the Windows language identifier for German. The switch comes first, then Localize
    // brings the new texts into the dialog that is already open.
    GuestLanguageSwitch(1031, [](LANGID) {});
    dialog.Localize(CResourceManager::Instance());
    EXPECT_EQ(Text(window), u"Programm oder App ausführen");
    for (const auto& t : texts) EXPECT_EQ(Text(GetDlgItem(window, t.id)), t.german) << t.id;
    const HWND show = GetDlgItem(window, IDC_RUN_SHOW);
    EXPECT_EQ(ComboItems(show),
              (std::vector<std::u16string>{u"Normal", u"Maximiert", u"Minimiert"}));
    EXPECT_EQ(SendMessageW(show, CB_GETCURSEL, 0, 0), kRunShowMaximized);
    pgr::test::SaveScreen(WidgetOf(window), "guest_run_program_659_de");
    pgr::ui::testing::ClickControl(IDCANCEL)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(GuestDlgRunProgram, TheKnowledgeBaseLinkOpensTheConfiguredPage) {
  ASSERT_TRUE(WritePrivateProfileStringW(u"Guest", u"KnowledgeBaseRunProgramUrl",
                                         u"https://intranet.example/run", u"Pelgar.INI"));
  // Records the request to open the page, so that the test can read it after the dialog has
  // closed.
  pgr::ui::testing::ScopedShellRecorder shell;
  CDlgPrmRunProgram dialog;
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
    const HWND link = GetDlgItem(window, IDC_RUN_HELP_LINK);
    QTest::mouseClick(WidgetOf(link), Qt::LeftButton, {}, QPoint(10, WidgetOf(link)->height() / 2));
    pgr::ui::testing::ClickControl(IDCANCEL)(window);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  // A null value deletes the entry, so later tests do not see this address. It runs before the
  // assertions because a failed ASSERT_EQ would leave the test early.
  WritePrivateProfileStringW(u"Guest", u"KnowledgeBaseRunProgramUrl", nullptr, u"Pelgar.INI");
  const auto requests = shell.Requests();
  // This has to be an assertion that stops the test, since the next line reads the first element.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].file, u"https://intranet.example/run");
}

TEST_F(GuestDlgRunProgram, AnyStoredHistoryRoundTripsThroughTheDialog) {
  // A fixed seed gives the same texts on every run, so a failing round can be repeated. The
  // standard fixes this generator's output, and the plain modulo adds nothing that depends on the
  // library.
  std::mt19937 random(0x659);
  // Each character here fits in one char16_t, so picking single units at random cannot cut a pair
  // in half.
  const std::u16string alphabet = u"abcXYZ019 .:\\/%-_äößÉ€漢";
  auto text = [&] {
    std::u16string t;
    // Lengths run from 1 to 40, so no entry is empty and all fit the buffer in Stored.
    const int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) t += alphabet[random() % alphabet.size()];
    return t;
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // Without this a round with fewer entries than the last would read the older ones after its
    // own.
    DeleteRegistryTree(key_.c_str());
    std::vector<std::u16string> names, lines;
    // The + 1 lets both ends occur: with a maximum of 100, the remainder runs from 0 to 100, from
    // an empty list to a full one.
    const int nameCount = static_cast<int>(random() % (kRunProgramHistoryMax + 1));
    const int lineCount = static_cast<int>(random() % (kRunProgramHistoryMax + 1));
    for (int i = 0; i < nameCount; ++i) names.push_back(text());
    for (int i = 0; i < lineCount; ++i) lines.push_back(text());
    Store(u"FileName", names);
    Store(u"CommandLine", lines);

    CDlgPrmRunProgram dialog;
    ModalAnswerer answerer;
    answerer.ExpectDialog(IDD_PRM_RUN_PROGRAM, [&](HWND window) {
      // The typed name is only there to give OK something to accept. As the global name is chosen
      // and no command line is typed, OK has nothing to add, and both lists must come back exactly
      // as stored, in order.
      TypeInto(GetDlgItem(window, IDC_RUN_LOCAL_NAME), "C:\\Windows\\x.exe");
      guest_test::ClickBox(GetDlgItem(window, IDC_RUN_GLOBAL_RADIO));
      pgr::ui::testing::ClickControl(IDOK)(window);
    });
    ASSERT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(std::u16string(dialog.m_strFileName.GetString()), u"%WINDIR%\\x.exe");
    EXPECT_EQ(Stored(u"FileName"), names);
    EXPECT_EQ(Stored(u"CommandLine"), lines);
  }
}

}  // namespace
