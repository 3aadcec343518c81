// The test Host's step runner: one call on one line, and the script's steps run against it
// in order. The steps are defined by family beside the records they read and write: the
// call and its knobs (host_call.cpp), the opening and the logins (login/), the screen
// (screen/), hook mode (hook/), remote-control input (input/), the clipboard and chat
// (clipboard/), smart cards (smartcard/), remote management (rm/) and the file-transfer
// role (files/); testhost_main.cpp
// keeps the dispatcher. All of it runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "hook/hook_host.h"
#include "host_link.h"
#include "host_login_records.h"
#include "host_records.h"
#include "host_script.h"
#include "rm/rm_token_server.h"
#include "lib/base/InteropConstants.h"
#include "station.h"

namespace pgr::test {
class NtlmAcceptor;
class ScopedNtlmUserFile;
}  // namespace pgr::test

namespace pgr_testhost::files {
class FilesRole;
}  // namespace pgr_testhost::files

namespace pgr_testhost::rc {
class GuestInputChecker;
}  // namespace pgr_testhost::rc

namespace pgr_testhost::screen {
class BitmapEncoder;
class Framebuffer;
class Scene;
}  // namespace pgr_testhost::screen

namespace pgr_testhost {

constexpr int kExitDone = 0;
constexpr int kExitMismatch = 1;
constexpr int kExitScript = 2;
constexpr int kExitTransport = 3;

// The crypt level of both directions and the compression level of the Host's send stream.
constexpr BYTE kCryptLevel = 12;
constexpr BYTE kCompressLevel = 2;

// One transcript line, to standard output and the transcript file.
void Say(const std::string& line);
// A moment within a step, only for the stamps file (--stamps) beside the transcript lines:
// when the Host's own work ended, for a benchmark's break-down of its steps. Any thread.
void Stamp(const std::string& what);
// The step's number under `key`, or `fallback` when it has none.
unsigned long long Num(const Step& s, const std::string& key, unsigned long long fallback);
std::string HexWord(unsigned long long v);

// What the settings of a `send screen` read from the call besides the step: the Host's init
// info, the Guest's init record and the JPEG level of its last control record.
struct ScreenCall {
  std::uint32_t features = 0, featuresEx = 0, featuresEx2 = 0, featuresEx3 = 0;
  std::uint16_t screenWidth = 0, screenHeight = 0, cacheBlocks = 0;
  std::uint32_t hostBuild = 0;
  GuestInit guestInit;
  std::uint8_t guestJpeg = 0;
};
// The feature words and build of a `send initinfo` step, over the init info's defaults.
void ReadInitInfoFeatures(const Step& s, InitInfo* info);

// The first opening screen of a script, made before the call (screen/screen_steps.cpp).
struct PreparedOpening;

class Host {
 public:
  explicit Host(const Script& script);
  ~Host();

  int Run();

 private:
  // ---- the dispatcher and what every step uses (testhost_main.cpp) ----
  int RunStep(const Step& s);
  int Send(const Step& s);
  int Expect(const Step& s);
  // Sends one record and says so; kExitTransport when it did not go.
  int SendRecord(const Step& s, const Bytes& record, const std::string& detail);
  void Line(const std::string& what, const std::string& outcome);
  int Mismatch(const Step& s, const std::string& detail);
  std::string Value(const std::string& v) const;
  bool Check(const Step& s, const std::string& key, const std::string& got, std::string* detail,
             bool upperCased = false);
  bool CheckNum(const Step& s, const std::string& key, unsigned long long got, std::string* detail);
  int Finish(int rc);

  // ---- the line, the call and the knobs (host_call.cpp) ----
  bool Open();
  bool OpenSocket();
  bool AfterOpen();
  bool LimitChoices();
  bool TakeCall();
  void SayStationAddress() const;
  int NextCall(const Step& s);
  int Knob();
  int SetKnob(const Step& s);
  int Act(const Step& s);
  BYTE HangUp();
  BYTE WaitForFarEnd();
  [[noreturn]] void Drop();
  void Stall();

  // ---- the opening and the logins (login/) ----
  // The records of the opening and the logins that `send` names; false for other objects.
  static bool IsLoginRecord(const std::string& object);
  int SendLoginRecord(const Step& s);
  int ExpectRecord(const Step& s, const Bytes& record);
  std::uint8_t AnswerResult(const Step& s, std::string* detail);
  BYTE SendConfirm(std::uint8_t answer, DWORD delayMs);
  AnswerExtension Extension(const Step& s);
  int SendDispatch(const Step& s);
  bool Mask(const std::string& kind, std::string* detail);
  bool BuildInitInfo(const Step& s, Bytes* record, std::string* detail);
  int SettleLogin(const Step& s, bool ok, const std::string& detail);
  bool NextAnswerHasWrong() const;
  void CheckTwoFactor(bool carried, const std::string& code, std::string* detail);
  bool CheckProof(const Step& s, const Bytes& proof, std::string* detail);
  int ExpectCrypt(const Step& s);
  int ExpectNtlm(const Step& s);
  int LoopNtlm(const Step& s, const Bytes& challenge, const std::string& detail);

  // ---- remote-control input (input/) ----
  int ExpectInput(const Step& s);
  int CheckControl(const Step& s, std::size_t taken);
  bool ControlMatches(const Step& s, std::string* said);
  bool CheckRequests(const Step& s, std::string* detail);
  bool WriteKeyStamps(const std::string& path);
  bool SendRcCommand(const Step& s, Bytes* record, std::string* detail);

  // ---- bitmap-mode screens (screen/) ----
  ScreenCall ScreenCallNow() const;
  int SendScreen(const Step& s);
  void PredrawOpeningScreen();
  int SendScreenKnob(const Step& s);
  int SendScreenStream(const Step& s);
  int SendScreenInterjection(const Step& s);
  int SendPointerShape(const Step& s);
  int SendFileBox(const Step& s);  // filebox/filebox_steps.cpp
  bool SaveExpected(const std::string& path) const;
  bool SavePicture(const std::string& path, const Bytes& rgb) const;

  // ---- hook mode (hook/), the clipboard (clipboard/), smart cards (smartcard/) and
  // remote management (rm/) ----
  int HookStep(const Step& s);
  int ClipboardStep(const Step& s);
  int SmartcardStep(const Step& s);
  int ExpectRm(const Step& s);
  int SetRm(const Step& s);  // `set rm`: the management role and its knobs
  // ---- the file-transfer role (files/) ----
  int FilesStep(const Step& s);

  hook::HookHost hook_;
  const Script& script_;
  const Step* listen_ = nullptr;
  std::string name_;
  int minChoice_ = 2;
  DWORD kexChoices_ = 0;
  bool kexOff_ = false;
  pgr_test_line::Station station_;
  QtlPort* call_ = nullptr;
  std::unique_ptr<RecordPath> path_;
  std::unique_ptr<RecordDamage> damage_;  // `set damage`: what damages the records sent
  std::size_t index_ = 0;
  std::size_t mismatchAt_ = 0;
  DWORD timeoutMs_ = 20000;
  std::size_t hangupAt_ = 0, dropAt_ = 0, stallAt_ = 0;
  std::map<std::size_t, DWORD> delays_;
  bool linger_ = false;
  BYTE compressLevel_ = kCompressLevel;
  // Remote management: the Host's half of the bridge, one per call.
  testhost::RmTokenServer rmServer_;
  std::unique_ptr<testhost::RmManagementHost> rmManagement_;
  // The file-transfer role, from its `serve files` step on.
  std::unique_ptr<files::FilesRole> files_;
  bool hungUp_ = false;
  BYTE callEnded_ = 0;  // the code with which the call ended under a step, 0 while it is up
  unsigned guestType_ = pgr::interop::kSessionTypeStreams;
  pgr_testhost::Mask mask_{};
  std::uint32_t features_ = 0, featuresEx_ = 0;
  // Remote control: the checker of what the Guest sends, made at the call's first
  // `expect rcinput`; the screen of the init info and the lock flags the Host last sent.
  std::unique_ptr<rc::GuestInputChecker> input_;
  std::uint16_t screenWidth_ = 0, screenHeight_ = 0;
  // Bitmap-mode screens: what the init records decide, and the scene being served.
  GuestInit guestInit_;
  std::uint32_t featuresEx2_ = 0, featuresEx3_ = 0;
  std::uint16_t cacheBlocks_ = 0;
  std::uint32_t hostBuild_ = 0;
  std::unique_ptr<screen::Framebuffer> fb_;
  std::unique_ptr<screen::Scene> scene_;
  std::unique_ptr<screen::BitmapEncoder> encoder_;
  // The first opening screen, drawn and encoded while the line opens (the future last, so
  // that its drawing has ended before what it fills goes).
  std::shared_ptr<PreparedOpening> prepared_;
  std::future<void> predraw_;
  int frame_ = 0;
  int knobs_ = 0;
  std::string chain_;  // the screen's settings as the transcript names them
  std::uint8_t hostLocks_ = 0;
  bool longPasswords_ = true;
  // The part played and the station's naming.
  std::string role_ = "host";
  BYTE gatewayAttribute_ = 0;
  bool nameNone_ = false;
  bool nameZeroPadded_ = false;
  bool noCall_ = false;
  bool listenNone_ = false;
  // The login's checks, used up by the next answer.
  bool checkFailed_ = false;
  bool codeFailed_ = false;
  // Knobs of the login.
  bool twofactor_ = false;
  std::string twofactorCode_;
  std::uint16_t twofactorLength_ = 0, twofactorFlags_ = 1;
  bool ntlmAny_ = false, ntlmLoop_ = false;
  bool confirm_ = false;
  std::uint8_t confirmAnswer_ = 0;
  DWORD confirmDelayMs_ = 0;
  bool nextStepPending_ = false;
  std::uint32_t ntContext_ = 0;
  std::unique_ptr<pgr::test::ScopedNtlmUserFile> userFile_;
  std::unique_ptr<pgr::test::NtlmAcceptor> acceptor_;
};

}  // namespace pgr_testhost
