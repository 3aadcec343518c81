// The connection-properties sheet with its Connection page, driven as a user would: the
// description that follows the Host name, the profile list and the Host-name label, the
// warning for a profile the settings lack, and what the sheet saves where.

#include "products/winnt/guest/framework/prp_cfg_con_connection.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_helpers.h"
#include "guest_test_fixture.h"
#include "lib/kx/kx_guest_config.h"
#include "lib/kx/kx_guest_config_access.h"
#include "lib/kx/kx_phonebook_entry.h"
#include "platform/ui/afx_ddx.h"
#include "platform/ui/ctl_types.h"
#include "platform/ui/message.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/sheet_types.h"
#include "platform/ui/testing/modal_answerer.h"
#include "platform/ui/ui_qt.h"
#include "platform/ui/window.h"
#include "products/winnt/guest/framework/com_prof.h"
#include "products/winnt/guest/framework/guest_language.h"
#include "products/winnt/guest/framework/prs_cfg_conprop.h"
#include "products/winnt/guest/framework/resource_manager.h"
#include "products/winnt/guest/shell/main_frame.h"
#include "support/ui_screens.h"
#include "window_texts.h"

namespace fs = std::filesystem;

namespace {

using guest_test::Click;
using guest_test::ComboItems;
using guest_test::Text;
using pgr::ui::WidgetOf;
using pgr::ui::testing::ModalAnswerer;

// The complete English label, compared letter for letter. The page's short form keeps only the
// text outside the parentheses, "Host Name:", so the tests tell the two states of the label apart
// by comparing with one or the other.
constexpr char16_t kEnglishLabel[] = u"Host Name (Host ID, IP Address or computer name):";

// The sheet gives the page that is current at the moment of the call. It is the Connection page
// only while that tab is in front, so this is asked as soon as the dialog is up.
HWND ConPageOf(HWND sheet) {
  return reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
}

// The text of the sheet's tab.
std::u16string TabText(HWND sheet, int index) {
  // Zeroed, so a message that fails leaves an empty string, which then shows up as a plain
  // mismatch. The size of 64 counts the terminator and has to agree with cchTextMax below.
  WCHAR buffer[64] = {};
  TCITEMW item{};
  item.mask = TCIF_TEXT;
  item.pszText = buffer;
  item.cchTextMax = 64;
  SendMessageW(GetDlgItem(sheet, AFX_IDC_TAB_CONTROL), TCM_GETITEMW, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(&item));
  return buffer;
}

KxString ConPageKx(const fs::path& path) { return KxString(path.string().c_str(), true); }

// Typed at the end of what the edit holds.
void TypeKeys(HWND edit, const std::u16string& text) {
  // The End key comes first because typed characters go in at the caret, or replace a selection.
  // With an empty text only the caret moves and the edit's content stays as it is, which the
  // tables below use for rows that type nothing.
  QTest::keyClick(WidgetOf(edit), Qt::Key_End);
  QTest::keyClicks(WidgetOf(edit), QString::fromStdU16String(text));
}

// The profile at the index chosen with the keyboard, as a user does (the list tells the
// page only of a user's choice).
void ChooseProfile(HWND page, int index) {
  const HWND combo = GetDlgItem(page, IDC_CONPROP_PROFILE);
  // CB_SETCURSEL sends no notification, so the selection is first parked on a neighbour and one
  // arrow key then makes the real choice. Index 3 is reached from 2 with Down, index 0 from 1 with
  // Up. The index must be a position in the list, and the list needs at least two entries.
  const bool up = index == 0;
  SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(up ? 1 : index - 1), 0);
  QWidget* widget = WidgetOf(combo);
  widget->setFocus();
  QTest::keyClick(widget, up ? Qt::Key_Up : Qt::Key_Down);
}

// Compares the text as shown, domain included: "Office (acme)" is found, "Office" is not. The
// result is -1 when there is no such entry.
int IndexOf(HWND page, const std::u16string& shown) {
  const std::vector<std::u16string> items = ComboItems(GetDlgItem(page, IDC_CONPROP_PROFILE));
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i] == shown) return static_cast<int>(i);
  }
  return -1;
}

// An entry file with the four connection texts.
void WriteConnectionEntry(const fs::path& path, const std::u16string& address,
                          const std::u16string& profile, const std::u16string& description) {
  // The ASSERT macros return from this helper only, not from the calling test, so a failed step is
  // reported here and the test still goes on with whatever file is there.
  fs::create_directories(path.parent_path());
  PhonebookEntry entry;
  entry.Load(static_cast<const char*>(nullptr), nullptr, false);
  ASSERT_TRUE(entry.SetAddress(KxString(address.c_str())));
  ASSERT_TRUE(entry.SetProfileName(KxString(profile.c_str())));
  ASSERT_TRUE(entry.SetDescription(KxString(description.c_str())));
  // The comment is the same in all entries written here, so a test can tell a comment carried over
  // from a file from one given by the sheet or its caller.
  ASSERT_TRUE(entry.SetComment(KxString(u"kept comment")));
  ASSERT_TRUE(entry.Save(path.string().c_str(), false));
}

// The case tables fill this with braces, so the order of the members matters: address, profile,
// description, comment. The defaulted comparison covers all four, and one EXPECT_EQ checks a whole
// saved entry.
struct SavedTexts {
  std::u16string address, profile, description, comment;
  bool operator==(const SavedTexts&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. Without it the
// message would show the raw bytes of the struct rather than the four texts.
void PrintTo(const SavedTexts& t, std::ostream* out) {
  *out << ::testing::PrintToString(
      std::vector<std::u16string>{t.address, t.profile, t.description, t.comment});
}

// The sheet over an existing phonebook entry file.
class EntrySheet : public CPrsCfgConProp {
 public:
  // An existing entry needs neither a template nor a target folder, and it isn't new; hence the
  // two empty strings and the false.
  explicit EntrySheet(const fs::path& file)
      : CPrsCfgConProp(20376, kEntryModePhonebook, ConPageKx(file), KxString(), false, KxString()) {
  }
};

// Reads the file again from disk through a new PhonebookEntry, so the tests compare what was
// really written and not what the sheet still holds in memory.
SavedTexts ReadConnectionEntry(const fs::path& path) {
  PhonebookEntry entry(ConPageKx(path), false);
  // EXPECT and not ASSERT: the function returns a value, and the fatal macros compile only in
  // functions returning void.
  EXPECT_TRUE(entry.IsLoaded()) << path;
  auto wide = [](const KxString& text) {
    // A text may come back as a null pointer, and a u16string must not be built from null. Null
    // and empty therefore compare as the same thing in SavedTexts.
    return std::u16string(text.GetWide() ? text.GetWide() : u"");
  };
  return {wide(entry.GetAddress()), wide(entry.GetProfileName()), wide(entry.GetDescription()),
          wide(entry.GetComment())};
}

// Gives each test a directory named after it and a configuration with at least three known
// profiles. The base class is set up first and torn down last, with the phonebook messages and the
// directory in between.
class ConnectionPage : public guest_test::GuestResourcesTest {
 protected:
  void SetUp() override {
    GuestResourcesTest::SetUp();
    CMainFrame::InstallPhonebookMessages();
    work_ = fs::temp_directory_path() /
            ("pgr-conpage-" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run may have left. Several tests count the files in the
    // directory, so a leftover would make them fail.
    fs::remove_all(work_);
    fs::create_directories(work_);
    ASSERT_EQ(config_.CreateDefault(), 0u);
    // Whatever profiles the defaults hold, these are there too.
    if (KxGuestFindProfileByName(&config_, KxString(u"TCP/IP (TCP)")) == nullptr) {
      ASSERT_NE(KxGuestAddProfile(&config_, KxString(u"TCP/IP (TCP)"), kKxGuestTagTcp), nullptr);
    }
    ASSERT_NE(KxGuestAddProfile(&config_, KxString(u"Lab UDP"), kKxGuestTagUdp), nullptr);
    // The only profile added here with a domain. The list therefore shows it as "Office (acme)"
    // while its name stays "Office", which lets the tests tell shown text and profile name apart.
    KxXmlTagInstance* office =
        KxGuestAddProfile(&config_, KxString(u"Office"), kKxGuestTagWebConnect);
    ASSERT_NE(office, nullptr);
    ASSERT_TRUE(KxXmlSetTextCreate(office, kKxGuestWcDomain, KxString(u"acme")));
  }
  void TearDown() override {
    CMainFrame::RemovePhonebookMessages();
    fs::remove_all(work_);
    GuestResourcesTest::TearDown();
  }

  // Opens the sheet on the entry as the phonebook does and runs `act` on its Connection
  // page; the sheet's result.
  INT_PTR RunSheet(CPrsCfgConProp& sheet, const std::function<void(HWND sheet, HWND page)>& act,
                   ModalAnswerer& answerer) {
    // The page gets the fixture's configuration before the sheet opens, because `act` looks at the
    // profile list as soon as the dialog is up.
    sheet.ConnectionPage().SetConfiguration(&config_);
    // `act` runs while DoModal is still on the stack, so capturing by reference is fine. It has to
    // end by clicking IDOK or IDCANCEL, since otherwise DoModal would not return. A message box
    // that appears ahead of the dialog is expected on the answerer before RunSheet is called.
    answerer.ExpectDialog(IDD_CONPROP_CONNECTION,
                          [&](HWND window) { act(window, ConPageOf(window)); });
    return sheet.DoModal();
  }

  // For tests that need only the result and the file. The sheet is gone on return, so a test that
  // asks for Saved() or Path() builds its own sheet and calls RunSheet.
  INT_PTR RunEntry(const fs::path& file, const std::function<void(HWND sheet, HWND page)>& act) {
    EntrySheet sheet(file);
    ModalAnswerer answerer;
    return RunSheet(sheet, act, answerer);
  }

  // The page is given a pointer to this object. As a fixture member it outlives the sheets, which
  // are local to the tests.
  KxXmlConfigKovraGuest config_;
  fs::path work_;
};

// ---- the description follows the Host name ------------------------------------------------

TEST_F(ConnectionPage, TheDescriptionFollowsTheHostNameUntilTheOperatorWritesOne) {
  // The rule behind the rows: the description follows when it equals the Host name, ignoring
  // letter case, at the time the sheet opens, and typing into the description ends that for good.
  // In the last row "a" becomes "ab", equal to the Host name, yet the "c" typed into the Host name
  // leaves it at "ab".
  const struct {
    const char* what;
    std::u16string address;
    std::u16string description;
    std::u16string typedIntoDescription;  // before the Host name is typed
    std::u16string typedHost;
    bool follows;
    std::u16string expected;
  } cases[] = {
      {"new entry", u"", u"", u"", u"pc-7", true, u"pc-7"},
      {"equal but for letter case", u"Desk.Example", u"desk.EXAMPLE", u"", u"X", true,
       u"Desk.ExampleX"},
      {"a description of its own", u"desk", u"Front desk", u"", u"2", false, u"Front desk"},
      {"an empty description beside a Host name", u"desk", u"", u"", u"2", false, u""},
      // Made equal again by typing: it no longer follows.
      {"written once by the operator", u"ab", u"a", u"b", u"c", false, u"ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = work_ / "entry.rzp";
    WriteConnectionEntry(file, c.address, u"TCP/IP (TCP)", c.description);
    EntrySheet sheet(file);
    ModalAnswerer answerer;
    RunSheet(
        sheet,
        [&](HWND window, HWND page) {
          // Nothing has been typed yet, so the state rests on the loaded texts alone:
          // "Desk.Example" and "desk.EXAMPLE" follow, "desk" beside an empty description doesn't,
          // while two empty texts do.
          EXPECT_EQ(sheet.ConnectionPage().DescriptionFollowsHostName(),
                    c.typedIntoDescription.empty() && c.follows);
          const HWND host = GetDlgItem(page, IDC_CONPROP_HOST);
          const HWND description = GetDlgItem(page, IDC_CONPROP_DESCRIPTION);
          TypeKeys(description, c.typedIntoDescription);
          // Tracks what the Host edit should hold. In the letter-case row the description turns
          // from "desk.EXAMPLE" into "Desk.ExampleX": it takes over the Host name's whole text,
          // not just the added key.
          std::u16string typed = c.address;
          for (char16_t key : c.typedHost) {
            TypeKeys(host, std::u16string(1, key));
            typed += key;
            // After every keystroke, not only at the end.
            if (c.follows) {
              EXPECT_EQ(Text(description), typed);
            }
          }
          EXPECT_EQ(Text(description), c.expected);
          EXPECT_EQ(sheet.ConnectionPage().DescriptionFollowsHostName(), c.follows);
          Click(window, IDCANCEL);
        },
        answerer);
  }
}

// ---- the Host-name label -------------------------------------------------------------------

TEST_F(ConnectionPage, TheLabelWithoutHintDropsTheParenthesisedPart) {
  const fs::path file = work_ / "entry.rzp";
  WriteConnectionEntry(file, u"desk", u"TCP/IP (TCP)", u"desk");
  RunEntry(file, [&](HWND window, HWND page) {
    // FromHandlePermanent gives the C++ object the page was created from, not a temporary wrapper,
    // and only that makes the downcast valid. It yields null for a window without such an object.
    CPrpCfgConConnection* connection =
        static_cast<CPrpCfgConConnection*>(CWnd::FromHandlePermanent(page));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->HostLabelWithHint(), CString(kEnglishLabel));
    EXPECT_EQ(connection->HostLabelWithoutHint(), CString(u"Host Name:"));
    // The cut runs from the first "(" to the last ")" and takes the space before it along: "A (b)
    // c (d):" loses everything from the space after A up to the last ")" and becomes "A:". A label
    // with no pair in that order, or with nothing before the parenthesis, yields no new short
    // text.
    const struct {
      const char16_t* label;
      const char16_t* without;  // null: the previous text stays
    } cases[] = {
        {u"Nom de l'Hôte (ID de l'Hôte, Adresse IP ou nom d'ordinateur) :", u"Nom de l'Hôte :"},
        {u"A (b) c (d):", u"A:"},
        {u"Host name:", nullptr},
        {u"(Host) name:", nullptr},
        {u"Host ) name (", nullptr},
        {u"", nullptr},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::u16string(c.label).size());
      // The rows build on each other. After the second one the short text is "A:", and the four
      // rows with null all expect that same "A:" to survive.
      const CString before = connection->HostLabelWithoutHint();
      // This changes only the control. RebuildHostLabelTexts then reads the label back from it,
      // and the text with hint follows even when the label is empty.
      SetDlgItemTextW(page, IDC_CONPROP_HOST_LABEL, c.label);
      connection->RebuildHostLabelTexts();
      EXPECT_EQ(connection->HostLabelWithHint(), CString(c.label));
      EXPECT_EQ(connection->HostLabelWithoutHint(), c.without ? CString(c.without) : before);
    }
    Click(window, IDCANCEL);
  });
}

// The stored name is "office" in lower case although the profile is called "Office". With this
// hosted-service profile the label drops its hint, and with the TCP and UDP profiles it shows the
// hint again.
TEST_F(ConnectionPage, AHostedServiceProfileShowsTheLabelWithoutHint) {
  const fs::path file = work_ / "entry.rzp";
  WriteConnectionEntry(file, u"desk", u"office", u"desk");
  RunEntry(file, [&](HWND window, HWND page) {
    const HWND label = GetDlgItem(page, IDC_CONPROP_HOST_LABEL);
    const HWND combo = GetDlgItem(page, IDC_CONPROP_PROFILE);
    // The profile is found whatever its letter case; the list shows the domain.
    ASSERT_EQ(Text(combo), u"Office (acme)");
    EXPECT_EQ(Text(label), u"Host Name:");

    ChooseProfile(page, IndexOf(page, u"Lab UDP"));
    EXPECT_EQ(Text(label), kEnglishLabel);
    ChooseProfile(page, IndexOf(page, u"Office (acme)"));
    EXPECT_EQ(Text(label), u"Host Name:");
    ChooseProfile(page, IndexOf(page, u"TCP/IP (TCP)"));
    EXPECT_EQ(Text(label), kEnglishLabel);

    // An entry without a profile behind it changes nothing.
    const auto bare = static_cast<int>(
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"zz no profile")));
    // Office is chosen first so that the short label is showing. Parking on the neighbour of the
    // bare entry isn't reported to the page, so a label that still reads "Host Name:" afterwards
    // shows that the bare entry was ignored and didn't bring the hint back.
    ChooseProfile(page, IndexOf(page, u"Office (acme)"));
    ChooseProfile(page, bare);
    EXPECT_EQ(Text(combo), u"zz no profile");
    EXPECT_EQ(Text(label), u"Host Name:");

    // Another language while the hosted-service profile is chosen: its text without hint.
    ChooseProfile(page, IndexOf(page, u"Office (acme)"));
    // The callback given to the switch does nothing, so the open page is told by calling Localize
    // directly. The German label is then cut by the same rule to "Hostname:".
    GuestLanguageSwitch(1031, [](LANGID) {});
    static_cast<CPrpCfgConConnection*>(CWnd::FromHandlePermanent(page))
        ->Localize(CResourceManager::Instance());
    EXPECT_EQ(Text(label), u"Hostname:");
    Click(window, IDCANCEL);
  });
}

// ---- the profile list ----------------------------------------------------------------------

TEST_F(ConnectionPage, AnUnknownProfileIsReportedAndTheDefaultChosen) {
  const fs::path file = work_ / "entry.rzp";
  WriteConnectionEntry(file, u"desk", u"Gone profile", u"desk");
  EntrySheet sheet(file);
  ModalAnswerer answerer;
  // Queued before RunSheet adds the dialog, because the warning comes up before the page can be
  // used. The box is first checked for its title and then answered with OK.
  answerer.ExpectMessageBox(IDS_CONPROP_UNKNOWN_PROFILE, MB_OK, [](HWND box) {
    EXPECT_EQ(Text(box), u"Warning");
    pgr::ui::testing::ClickResult(IDOK)(box);
  });
  const INT_PTR result = RunSheet(
      sheet,
      [&](HWND window, HWND page) {
        EXPECT_EQ(Text(GetDlgItem(page, IDC_CONPROP_PROFILE)), u"TCP/IP (TCP)");
        Click(window, IDOK);
      },
      answerer);
  EXPECT_EQ(result, IDOK);
  // OK was clicked without touching the list, and still the unknown name is replaced in the file
  // by the default that the page had selected.
  EXPECT_EQ(ReadConnectionEntry(file).profile, u"TCP/IP (TCP)");
}

TEST_F(ConnectionPage, TheListHoldsEveryProfileByNameAndSavesNothingWhenNoneIsChosen) {
  const fs::path file = work_ / "entry.rzp";
  WriteConnectionEntry(file, u"desk", u"Lab UDP", u"desk");
  RunEntry(file, [&](HWND window, HWND page) {
    auto* connection = static_cast<CPrpCfgConConnection*>(CWnd::FromHandlePermanent(page));
    const HWND combo = GetDlgItem(page, IDC_CONPROP_PROFILE);
    const std::vector<std::u16string> items = ComboItems(combo);
    // Equal counts mean that no profile is left out and none is listed twice.
    EXPECT_EQ(static_cast<std::uint32_t>(items.size()), config_.GetProfileCount());
    // Sorted, and each entry's name is the profile's, not the text shown.
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end()));
    const int office = IndexOf(page, u"Office (acme)");
    ASSERT_GE(office, 0);
    EXPECT_EQ(connection->GetProfileNameAt(office), CString(u"Office"));
    // Both ends of the range: -1, which a combo box uses for no selection, and the first index
    // past the last entry give an empty name.
    EXPECT_TRUE(connection->GetProfileNameAt(-1).IsEmpty());
    EXPECT_TRUE(connection->GetProfileNameAt(static_cast<int>(items.size())).IsEmpty());

    // Starts with a text of its own, so a name that was emptied can be told from one that was
    // never touched.
    CString name(u"old");
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    // TRUE moves data from the control into the variable, FALSE from the variable into the
    // control. With nothing selected, saving clears the name.
    CDataExchange save(connection, TRUE);
    connection->ExchangeProfileName(&save, name);
    EXPECT_TRUE(name.IsEmpty());
    // A name no entry has leaves the selection alone.
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(office), 0);
    CDataExchange load(connection, FALSE);
    name = u"nothing like it";
    connection->ExchangeProfileName(&load, name);
    EXPECT_EQ(Text(combo), u"Office (acme)");
    // Loading finds the entry by the profile's name, whatever its letter case: "lab udp" selects
    // "Lab UDP".
    name = u"lab udp";
    connection->ExchangeProfileName(&load, name);
    EXPECT_EQ(Text(combo), u"Lab UDP");
    Click(window, IDCANCEL);
  });
}

// ---- what the sheet saves ------------------------------------------------------------------

TEST_F(ConnectionPage, OkSavesTheTextsAndNamesTheFileAfterTheDescription) {
  const fs::path file = work_ / "Old name.rzp";
  WriteConnectionEntry(file, u"desk", u"TCP/IP (TCP)", u"Old name");
  EntrySheet sheet(file);
  ModalAnswerer answerer;
  const INT_PTR result = RunSheet(
      sheet,
      [&](HWND window, HWND page) {
        // Description and Host name differ when the sheet opens ("Old name" and "desk"), so the
        // description doesn't follow, and setting the Host name two lines further down leaves
        // "Front desk" alone.
        SetDlgItemTextW(page, IDC_CONPROP_DESCRIPTION, u"Front desk");
        SetDlgItemTextW(page, IDC_CONPROP_COMMENT, u"second floor");
        SetDlgItemTextW(page, IDC_CONPROP_HOST, u"10.0.0.7");
        ChooseProfile(page, IndexOf(page, u"Lab UDP"));
        Click(window, IDOK);
      },
      answerer);
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(sheet.Saved());
  const fs::path renamed = work_ / "Front desk.rzp";
  // The file was named after the old description. Saving with a new one moves the entry to "Front
  // desk.rzp" in the same directory and leaves no file under the old name.
  EXPECT_EQ(fs::path(sheet.Path()), renamed);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadConnectionEntry(renamed),
            (SavedTexts{u"10.0.0.7", u"Lab UDP", u"Front desk", u"second floor"}));
}

TEST_F(ConnectionPage, CancelWritesNothing) {
  const fs::path file = work_ / "desk.rzp";
  WriteConnectionEntry(file, u"desk", u"TCP/IP (TCP)", u"desk");
  const std::string before = guest_test::ReadAll(file);
  EXPECT_EQ(RunEntry(file,
                     [&](HWND window, HWND page) {
                       // Both texts are "desk", so the description follows and two fields now read
                       // "desk-2". Neither may reach the disk.
                       TypeKeys(GetDlgItem(page, IDC_CONPROP_HOST), u"-2");
                       Click(window, IDCANCEL);
                     }),
            IDCANCEL);
  EXPECT_EQ(guest_test::ReadAll(file), before);
  // Counts the directory entries as well: Cancel must not leave a second file such as "desk-2.rzp"
  // beside the untouched one.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), {}), 1);
}

TEST_F(ConnectionPage, ANewEntryStartsFromTheTemplateAndLandsInTheFolder) {
  // Host name and description are both empty in the template and so count as equal. The
  // description therefore follows what is typed: "pc-9" becomes the Host name, the description
  // and, with ".rzp" added, the file name.
  const fs::path templateFile = work_ / "ConPropDefault.xml";
  WriteConnectionEntry(templateFile, u"", u"Lab UDP", u"");
  const fs::path folder = work_ / "Team";
  fs::create_directories(folder);
  // The order of the rows matters. The folder isn't emptied between them, and the third row gets
  // "Reception_001.rzp" only because the second has already saved "Reception.rzp".
  const struct {
    const char* what;
    bool hostGiven;
    std::u16string typedHost;
    std::u16string file;  // in the folder
    SavedTexts expected;
  } cases[] = {
      {"typed by the operator",
       false,
       u"pc-9",
       u"pc-9.rzp",
       {u"pc-9", u"Lab UDP", u"pc-9", u"kept comment"}},
      {"a Host the caller describes",
       true,
       u"",
       u"Reception.rzp",
       {u"host-1", u"Office", u"Reception", u"from the list"}},
      // The same description again: a second file, the first kept.
      {"a name already taken",
       true,
       u"",
       u"Reception_001.rzp",
       {u"host-1", u"Office", u"Reception", u"from the list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new entry has no path yet. The sheet gets an empty one, the template to read from and the
    // folder to save into, and it works out the file name itself.
    CPrsCfgConProp sheet(20376, CPrsCfgConProp::kEntryModePhonebook, KxString(),
                         ConPageKx(templateFile), true, ConPageKx(folder));
    if (c.hostGiven) {
      // Called before the sheet opens. The four texts given here replace those of the template,
      // including its "Lab UDP" profile and its comment.
      sheet.EditHostProperties(u"host-1", u"Office", u"Reception", u"from the list");
    }
    ModalAnswerer answerer;
    const INT_PTR result = RunSheet(
        sheet,
        [&](HWND window, HWND page) {
          TypeKeys(GetDlgItem(page, IDC_CONPROP_HOST), c.typedHost);
          Click(window, IDOK);
        },
        answerer);
    EXPECT_EQ(result, IDOK);
    ASSERT_TRUE(sheet.Saved());
    EXPECT_EQ(fs::path(sheet.Path()), folder / fs::path(c.file));
    EXPECT_EQ(ReadConnectionEntry(folder / fs::path(c.file)), c.expected);
  }
  // The template is read, never written.
  EXPECT_EQ(ReadConnectionEntry(templateFile).address, u"");
}

TEST_F(ConnectionPage, AMissingFileIsReadFromTheTemplateAndSavedWhereAsked) {
  const fs::path templateFile = work_ / "ConPropDefault.xml";
  WriteConnectionEntry(templateFile, u"template-host", u"Lab UDP", u"Template");
  // For a missing file two things decide. `isNew` says whether the absence is expected, and if it
  // isn't, a message reports it. The template says whether there is anything to show, and without
  // one here the sheet doesn't open.
  const struct {
    const char* what;
    bool isNew;
    bool withTemplate;
    bool hostGiven;
    bool reported;  // "Connection properties not found."
    bool shown;
    SavedTexts expected;
  } cases[] = {
      {"an entry that went missing",
       false,
       true,
       false,
       true,
       true,
       {u"template-host", u"Lab UDP", u"Template", u"kept comment"}},
      {"a Host's own file, not made yet",
       true,
       true,
       true,
       false,
       true,
       {u"host-1", u"Office", u"Reception", u""}},
      {"missing, and nothing to start from", false, false, false, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = work_ / "Hosts" / "host-1.xml";
    // The previous row may have saved the file, so the directory is emptied to make it missing
    // again. It is created anew at once so that the sheet can save into it.
    fs::remove_all(file.parent_path());
    fs::create_directories(file.parent_path());
    CPrsCfgConProp sheet(20376, CPrsCfgConProp::kEntryModePhonebook, ConPageKx(file),
                         c.withTemplate ? ConPageKx(templateFile) : KxString(), c.isNew,
                         KxString());
    if (c.hostGiven) sheet.EditHostProperties(u"host-1", u"Office", u"Reception", u"");
    ModalAnswerer answerer;
    if (c.reported) {
      answerer.ExpectMessageBox(static_cast<UINT>(kKxPbMsgNotFound), MB_OK | MB_ICONERROR,
                                pgr::ui::testing::ClickResult(IDOK));
    }
    if (!c.shown) {
      // DoModal is called directly because no dialog is to appear. With nothing to load it ends as
      // if cancelled, once the message has been answered, and creates no file.
      EXPECT_EQ(sheet.DoModal(), IDCANCEL);
      EXPECT_FALSE(fs::exists(file));
      continue;
    }
    const INT_PTR result = RunSheet(
        sheet,
        [&](HWND window, HWND page) {
          // Shows where the texts came from: the template's "template-host" in the first row, the
          // caller's "host-1" in the second.
          EXPECT_EQ(Text(GetDlgItem(page, IDC_CONPROP_HOST)), c.expected.address);
          Click(window, IDOK);
        },
        answerer);
    EXPECT_EQ(result, IDOK);
    // Saved under the name it was asked for, the description notwithstanding.
    EXPECT_EQ(fs::path(sheet.Path()), file);
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);
    // In the second row the caller gave an empty comment, and empty is what gets saved. The
    // template's "kept comment" doesn't fill the gap.
    EXPECT_EQ(ReadConnectionEntry(file), c.expected);
  }
  EXPECT_EQ(ReadConnectionEntry(templateFile).address, u"template-host");
}

// Without a path and without a folder there is nowhere to save to. The sheet gives the same
// message as for a missing entry and ends as cancelled, although its template could be read.
TEST_F(ConnectionPage, ANewEntryWithoutAFolderIsNotOpened) {
  const fs::path templateFile = work_ / "ConPropDefault.xml";
  WriteConnectionEntry(templateFile, u"", u"TCP/IP (TCP)", u"");
  CPrsCfgConProp sheet(20376, CPrsCfgConProp::kEntryModePhonebook, KxString(),
                       ConPageKx(templateFile), true, KxString());
  ModalAnswerer answerer;
  answerer.ExpectMessageBox(static_cast<UINT>(kKxPbMsgNotFound), MB_OK | MB_ICONERROR,
                            pgr::ui::testing::ClickResult(IDOK));
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  EXPECT_FALSE(sheet.Saved());
}

// This mode has the Actions page alone, so the dialog to expect carries that page's id and no
// configuration is set on a Connection page.
TEST_F(ConnectionPage, TheQuickConnectPropertiesHaveNoConnectionPage) {
  const fs::path file = work_ / "ConProp.xml";
  WriteConnectionEntry(file, u"", u"TCP/IP (TCP)", u"");
  CPrsCfgConProp sheet(20376, CPrsCfgConProp::kEntryModeQuickConnect, ConPageKx(file), KxString(),
                       false, KxString());
  EXPECT_EQ(sheet.GetPageCount(), 1);
  ModalAnswerer answerer;
  answerer.ExpectDialog(IDD_CONPROP_ACTIONS, [](HWND window) { Click(window, IDOK); });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(fs::path(sheet.Path()), file);
  // Saved in place: the one file there keeps its name and isn't renamed after its description,
  // which is empty here.
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), {}), 1);
}

// ---- pictures ------------------------------------------------------------------------------

TEST_F(ConnectionPage, PicturesInEnglishAndGerman) {
  const fs::path file = work_ / "Front desk.rzp";
  WriteConnectionEntry(file, u"10.0.0.7", u"TCP/IP (TCP)", u"Front desk");
  const struct {
    LANGID id;
    const char* suffix;
    const char16_t* tab;
    const char16_t* actionsTab;
    const char16_t* label;
  } languages[] = {
      {1033, "en", u"Connection", u"Actions", kEnglishLabel},
      {1031, "de", u"Verbindung", u"Aktionen",
       u"Hostname (Host-ID, IP-Adresse oder Computername):"},
  };
  for (const auto& l : languages) {
    SCOPED_TRACE(l.suffix);
    // Switched before the sheet is built, so label and tabs come up in the language from the start
    // and the page needs no separate Localize call, unlike an open page.
    GuestLanguageSwitch(l.id, [](LANGID) {});
    RunEntry(file, [&](HWND window, HWND page) {
      EXPECT_EQ(Text(GetDlgItem(page, IDC_CONPROP_HOST_LABEL)), l.label);
      // Both tabs, the one not shown yet too.
      EXPECT_EQ(TabText(window, 0), l.tab);
      EXPECT_EQ(TabText(window, 1), l.actionsTab);
      // The language suffix is part of the picture's name, so the German picture doesn't overwrite
      // the English one.
      pgr::test::SaveScreen(WidgetOf(window),
                            std::string("guest_conprop_connection_737_") + l.suffix);
      Click(window, IDCANCEL);
    });
  }
}

}  // namespace
