// The program's activation manifest: reading and writing it, refusing bad ones, and
// activation finding classes there before the registry.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/class_registry.h"
#include "platform/com/manifest.h"
#include "platform/sys/codepage.h"
#include "platform/sys/process.h"
#include "platform/sys/sync.h"
#include "server/test_server.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using pgr::com::ActivationManifest;
using pgr::com::ManifestClass;
using pgr::com::ManifestFile;

// Compares in order, so the same files or classes in another sequence count as different. Texts
// must match exactly, including case.
bool SameManifest(const ActivationManifest& a, const ActivationManifest& b) {
  if (a.files.size() != b.files.size()) return false;
  for (std::size_t i = 0; i < a.files.size(); ++i) {
    const ManifestFile& x = a.files[i];
    const ManifestFile& y = b.files[i];
    // The class counts have to agree before the inner loop runs, because it indexes both lists
    // with the bound of the first.
    if (x.name != y.name || x.classes.size() != y.classes.size()) return false;
    for (std::size_t k = 0; k < x.classes.size(); ++k) {
      if (!IsEqualGUID(x.classes[k].clsid, y.classes[k].clsid) ||
          x.classes[k].progId != y.classes[k].progId ||
          x.classes[k].threadingModel != y.classes[k].threadingModel) {
        return false;
      }
    }
  }
  return true;
}

// Text a manifest can hold: markup characters, blanks inside, letters beyond ASCII and
// beyond the basic plane.
std::u16string ManifestText(std::mt19937& random, bool blanks) {
  // Characters beyond the basic plane take two UTF-16 units, so the pieces are whole strings and a
  // random pick never splits a surrogate pair.
  static const std::u16string pieces[] = {u"a", u"Z",  u"9", u".",      u"&",      u"<",
                                          u">", u"\"", u"'", u"\u00e9", u"\u65e5", u"\U0001F600",
                                          u"-", u"_",  u"/", u"\\",     u"="};
  std::u16string text;
  const int length = 1 + static_cast<int>(random() % 12);
  for (int i = 0; i < length; ++i) {
    // A blank goes in only after the first piece and is followed by another piece, so the text
    // never starts or ends with a blank and never holds two in a row.
    if (blanks && i > 0 && random() % 8 == 0) text += u' ';
    text += pieces[random() % std::size(pieces)];
  }
  // A leading slash would make a file name absolute, which the writer refuses. Slashes further in
  // are kept.
  if (text[0] == u'/') text[0] = u'x';
  return text;
}

TEST(ActivationManifest, WriterAndReaderRoundTrip) {
  // The fixed seed gives the same 300 manifests on every run, so a failure can be repeated.
  std::mt19937 random(1229);
  // The names use the spelling the reader gives back. It turns \"apartment\" into \"Apartment\",
  // so a lower-case entry here would not survive the exact comparison in SameManifest.
  const char16_t* models[] = {u"", u"Apartment", u"Free", u"Both", u"Neutral"};
  for (int round = 0; round < 300; ++round) {
    ActivationManifest manifest;
    std::uint32_t next = 1;
    // Between none and three files with none to three classes each, so empty manifests and files
    // without classes are covered too.
    const int files = static_cast<int>(random() % 4);
    for (int f = 0; f < files; ++f) {
      ManifestFile file;
      file.name = ManifestText(random, true);
      const int classes = static_cast<int>(random() % 4);
      for (int c = 0; c < classes; ++c) {
        ManifestClass cls;
        // The first field counts up through the whole manifest, not per file, so no two classes
        // share an id whatever the random fields hold.
        cls.clsid = CLSID{next++,
                          static_cast<WORD>(random()),
                          static_cast<WORD>(random()),
                          {1, 2, 3, 4, 5, 6, 7, static_cast<BYTE>(random())}};
        // About half the classes get a program id. It is made without blanks, because the writer
        // refuses them there, and ends in a letter taken from next, which has already moved on:
        // the first class gets \".c\", and the ninth, the most a manifest can have, gets \".k\".
        if (random() % 2)
          cls.progId =
              ManifestText(random, false) + u"." + std::u16string(1, char16_t(u'a' + next));
        cls.threadingModel = models[random() % std::size(models)];
        file.classes.push_back(cls);
      }
      manifest.files.push_back(file);
    }
    std::string text, error;
    if (!pgr::com::WriteActivationManifest(manifest, &text, &error)) {
      // Only program ids that happen to repeat without case are refused.
      EXPECT_NE(error.find("named twice"), std::string::npos) << error;
      continue;
    }
    ActivationManifest back;
    ASSERT_TRUE(pgr::com::ReadActivationManifest(text, &back, &error)) << error << "\n" << text;
    EXPECT_TRUE(SameManifest(manifest, back)) << text;
  }
}

TEST(ActivationManifest, ReadsWhatItNeedsAndSkipsTheRest) {
  const std::string text = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Pgr.Guest" version="1.0.0.0"/>
  <dependency><dependentAssembly><assemblyIdentity name="Common-Controls"/></dependentAssembly></dependency>
  <file name="lib/libsabrel.so" hash="00">
    <!-- the control -->
    <comClass clsid="{5E6A1C10-2B7D-4C11-9A01-3C55107E4201}" progid="Sabrel.Sabrel.1"
              threadingModel="apartment" tlbid="{5E6A1C10-2B7D-4C11-9A01-3C55107E4299}"/>
    <typelib tlbid="{5E6A1C10-2B7D-4C11-9A01-3C55107E4299}" version="1.0" helpdir=""/>
  </file>
  <comInterfaceExternalProxyStub name="_ISabrel20" iid="{5E6A1C10-2B7D-4C11-9A01-3C55107E4210}"/>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <file name="/elsewhere/ignored.so"/>
  </compatibility>
</assembly>
)";
  ActivationManifest manifest;
  std::string error;
  ASSERT_TRUE(pgr::com::ReadActivationManifest(text, &manifest, &error)) << error;
  ASSERT_EQ(manifest.files.size(), 1u);
  EXPECT_EQ(manifest.files[0].name, u"lib/libsabrel.so");
  ASSERT_EQ(manifest.files[0].classes.size(), 1u);
  EXPECT_TRUE(IsEqualGUID(manifest.files[0].classes[0].clsid, CLSID_TestCounter));
  EXPECT_EQ(manifest.files[0].classes[0].progId, u"Sabrel.Sabrel.1");
  // The text says \"apartment\": the model is matched without case and stored in its standard
  // spelling.
  EXPECT_EQ(manifest.files[0].classes[0].threadingModel, u"Apartment");
}

TEST(ActivationManifest, BadManifestsAreRefusedSayingWhereAndWhy) {
  const std::string head =
      "<?xml version=\"1.0\"?>\n<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
      "manifestVersion=\"1.0\">\n";
  const std::string clsid = "{5E6A1C10-2B7D-4C11-9A01-3C55107E4201}";
  const std::string other = "{5E6A1C10-2B7D-4C11-9A01-3C55107E4202}";
  // The last field is a part of the expected message, not all of it, so a case pins down only the
  // position or reason it is about.
  struct Case {
    const char* what;
    std::string text;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"not XML", "<assembly", "line 1:"},
      {"empty", "", "line"},
      {"document type",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE assembly [<!ENTITY a \"aaaa\">]>\n"
       "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>",
       "document type declaration"},
      {"other root", "<?xml version=\"1.0\"?>\n<manifest/>", "line 2: the root is no <assembly>"},
      {"other namespace", "<assembly xmlns=\"urn:other\" manifestVersion=\"1.0\"/>",
       "the root is no"},
      {"no version", "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\"/>", "manifestVersion"},
      {"file without name", head + "<file/></assembly>", "line 3: a <file> without a name"},
      {"absolute file", head + "<file name=\"/usr/lib/x.so\"/></assembly>", "is absolute"},
      {"class without id",
       head + "<file name=\"x.so\">\n<comClass progid=\"A.B\"/></file></assembly>",
       "line 4: a <comClass> without a clsid"},
      {"bad class id",
       head + "<file name=\"x.so\"><comClass clsid=\"5E6A1C10\"/></file></assembly>",
       "no class id in braces"},
      {"empty program id",
       head + "<file name=\"x.so\"><comClass clsid=\"" + clsid +
           "\" progid=\"\"/></file></assembly>",
       "an empty progid"},
      {"unknown model",
       head + "<file name=\"x.so\"><comClass clsid=\"" + clsid +
           "\" threadingModel=\"Single\"/></file></assembly>",
       "threading model \"Single\""},
      {"class twice",
       head + "<file name=\"x.so\"><comClass clsid=\"" + clsid +
           "\"/></file>\n<file name=\"y.so\">"
           "<comClass clsid=\"" +
           clsid + "\"/></file></assembly>",
       "line 4: the class {5E6A1C10-2B7D-4C11-9A01-3C55107E4201} is named twice"},
      {"program id twice without case",
       head + "<file name=\"x.so\"><comClass clsid=\"" + clsid +
           "\" progid=\"A.B\"/><comClass clsid=\"" + other +
           "\" progid=\"a.b\"/></file></assembly>",
       "the program id \"a.b\" is named twice"},
      {"control character", head + "<file name=\"x&#1;.so\"/></assembly>", "line"},
  };
  for (const Case& c : cases) {
    ActivationManifest manifest;
    // Gives the manifest an entry beforehand, so that finding it empty afterwards proves a failed
    // read clears the output rather than leaving old or half-read content.
    manifest.files.push_back({u"left over", {}});
    std::string error;
    EXPECT_FALSE(pgr::com::ReadActivationManifest(c.text, &manifest, &error)) << c.what;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(manifest.files.empty()) << c.what;
  }
}

TEST(ActivationManifest, WriterRefusesWhatTheReaderWould) {
  // Refusal means three things together: a false result, a reason in error, and no text written.
  // In the calls below the nested braces stand for the manifest, its list of files, and one file
  // with its name and classes.
  const auto refused = [](ActivationManifest m) {
    std::string text, error;
    return !pgr::com::WriteActivationManifest(m, &text, &error) && !error.empty() && text.empty();
  };
  EXPECT_TRUE(refused({{{u"", {}}}}));
  EXPECT_TRUE(refused({{{u"/abs.so", {}}}}));
  EXPECT_TRUE(refused({{{u"a\tb.so", {}}}}));
  EXPECT_TRUE(refused({{{u"x.so", {{CLSID_NULL, u"", u""}}}}}));
  EXPECT_TRUE(refused({{{u"x.so", {{CLSID_TestCounter, u"", u"Single"}}}}}));
  EXPECT_TRUE(refused({{{u"x.so", {{CLSID_TestCounter, u"A B", u""}}}}}));
  // A class id must be unique across the whole manifest, not just within one file.
  EXPECT_TRUE(refused(
      {{{u"x.so", {{CLSID_TestCounter, u"", u""}}}, {u"y.so", {{CLSID_TestCounter, u"", u""}}}}}));
  // A high surrogate with no low one after it is not valid UTF-16 and has no UTF-8 form.
  EXPECT_TRUE(refused({{{u"x\xD800.so", {}}}}));
}

// COM initialised on the test's thread for the test's length.
struct ManifestComScope {
  ManifestComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  // Runs even when a failed ASSERT leaves the test early, so the manifest path is replaced before
  // COM is shut down either way.
  ~ManifestComScope() {
    pgr::com::SetProgramManifestForTest("");
    CoUninitialize();
  }
};

// The process id in the folder name keeps test processes running at the same time from overwriting
// each other's files. Tests within one process share the folder and need different names.
std::string WriteManifestFile(const std::string& name, const std::string& text) {
  const fs::path path =
      fs::temp_directory_path() / ("pgr-manifest-" + std::to_string(getpid())) / name;
  pgr::test::WriteFile(path, text);
  return path.string();
}

// Absolute names are refused, so the library is named relative to the manifest's folder. The path
// is worked out from the text alone, so the library need not exist: from /tmp/pgr-manifest-42,
// /nowhere/missing.so becomes ../../nowhere/missing.so. Both paths must be absolute, or the result
// is empty and the writer refuses it.
std::string FreeCounterManifest(const fs::path& folder, const std::string& library) {
  ActivationManifest manifest;
  const std::u16string relative =
      pgr::sys::Utf8ToUtf16String(fs::path(library).lexically_relative(folder).string());
  manifest.files.push_back(
      {relative, {{CLSID_TestFreeCounter, u"Pgr.TestFreeCounter.1", u"Both"}}});
  std::string text, error;
  EXPECT_TRUE(pgr::com::WriteActivationManifest(manifest, &text, &error)) << error;
  return text;
}

// Removes the class from the registry, so that activating it afterwards can succeed only through a
// manifest. The result is ignored because the class may not be registered. Tests call this first,
// since an earlier one that stopped at an ASSERT may have left its registration behind.
void ForgetFreeCounter() {
  pgr::com::ServerRegistration registration;
  registration.clsid = CLSID_TestFreeCounter;
  registration.progId = u"Pgr.TestFreeCounter.1";
  pgr::com::UnregisterInprocServer(registration);
}

TEST(ActivationManifest, ClassesItNamesNeedNoRegistration) {
  ManifestComScope com;
  ForgetFreeCounter();
  // Written empty at first just to learn the path: the real content depends on the folder the
  // manifest lies in.
  const std::string path = WriteManifestFile("named.manifest", "");
  pgr::test::WriteFile(path,
                       FreeCounterManifest(fs::path(path).parent_path(), PGR_COM_TEST_SERVER));
  pgr::com::SetProgramManifestForTest(path);

  CLSID clsid = CLSID_NULL;
  // The manifest spells this id with capitals, so the lookup has to ignore case.
  ASSERT_EQ(CLSIDFromProgID(u"pgr.testfreecounter.1", &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(clsid, CLSID_TestFreeCounter));
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK)
      << pgr::com::LastActivationError();
  LONG total = 0;
  EXPECT_EQ(counter->Add(4, &total), S_OK);
  EXPECT_EQ(total, 4);
  counter->Release();
  // The manifest gave a relative name, yet the library is known as loaded under its full path.
  EXPECT_TRUE(pgr::com::ServerLoaded(pgr::sys::Utf8ToUtf16String(PGR_COM_TEST_SERVER)));
  EXPECT_EQ(pgr::com::ProgramManifestError(), "");
  // What it does not name still comes from the registry.
  EXPECT_EQ(CLSIDFromProgID(u"Pgr.NotInTheManifest", &clsid), CO_E_CLASSSTRING);

  // A class it names is taken from it, even when its library is missing.
  pgr::test::WriteFile(path,
                       FreeCounterManifest(fs::path(path).parent_path(), "/nowhere/missing.so"));
  // The path is the same as before, so the error expected next also shows that setting it again
  // takes up the rewritten file.
  pgr::com::SetProgramManifestForTest(path);
  // The error tells the two sources apart: a class missing from both manifest and registry gives
  // REGDB_E_CLASSNOTREG, while this one says the entry was found and its library was not.
  EXPECT_EQ(CoCreateInstance(CLSID_TestFreeCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
}

TEST(ActivationManifest, BadManifestLeavesActivationToTheRegistry) {
  ManifestComScope com;
  ForgetFreeCounter();
  const std::string path = WriteManifestFile("bad.manifest", "<assembly><file");
  pgr::com::SetProgramManifestForTest(path);
  ITestCounter* counter = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestFreeCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            REGDB_E_CLASSNOTREG);
  const std::string why = pgr::com::LastActivationError();
  EXPECT_NE(why.find("bad.manifest\" is not used, the registry is: line 1:"), std::string::npos)
      << why;

  // A manifest's name that is no file is said too.
  const fs::path folder = fs::path(path).parent_path() / "folder.manifest";
  // A folder stands where the manifest should be: the path exists but cannot be read as a file.
  fs::create_directories(folder);
  pgr::com::SetProgramManifestForTest(folder.string());
  EXPECT_NE(pgr::com::ProgramManifestError().find(
                "folder.manifest\" is not used, the registry is: it is no file"),
            std::string::npos)
      << pgr::com::ProgramManifestError();
  // No manifest at all is nothing to say.
  pgr::com::SetProgramManifestForTest((folder / "none.manifest").string());
  // The folder's error was the last one reported, so an empty text here also shows that setting a
  // new path drops the old message.
  EXPECT_EQ(pgr::com::ProgramManifestError(), "");

  // The manifest path still names a missing file at this point, so the class can be created only
  // through this registration.
  pgr::com::ServerRegistration registration;
  registration.clsid = CLSID_TestFreeCounter;
  registration.libraryPath = pgr::sys::Utf8ToUtf16String(PGR_COM_TEST_SERVER);
  registration.threadingModel = u"Both";
  ASSERT_EQ(pgr::com::RegisterInprocServer(registration), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_TestFreeCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK);
  counter->Release();
  ForgetFreeCounter();
}

// The build's own manifest: the CMake function writes it beside a program, which then
// creates the class it names with nothing registered.
TEST(ActivationManifest, BuildWritesAManifestTheProgramUses) {
  // With no registration left, the probe can find its class only in the manifest beside it.
  ForgetFreeCounter();
  ASSERT_TRUE(fs::exists(std::string(PGR_COM_MANIFEST_PROBE) + ".manifest"));
  HANDLE probe = pgr::sys::StartProcess({pgr::sys::Utf8ToUtf16String(PGR_COM_MANIFEST_PROBE)});
  ASSERT_NE(probe, nullptr);
  // Waiting comes before asking for the exit code, since a process that is still running has none
  // to give. The limit of 60 seconds makes a hung probe fail the test instead of blocking it.
  ASSERT_EQ(WaitForSingleObject(probe, 60000), WAIT_OBJECT_0);
  // Starts at a value other than 0, so that success has to come from the probe itself.
  DWORD code = 99;
  ASSERT_TRUE(GetExitCodeProcess(probe, &code));
  CloseHandle(probe);
  EXPECT_EQ(code, 0u);
}

}  // namespace
