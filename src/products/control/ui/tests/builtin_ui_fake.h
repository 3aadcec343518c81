#pragma once
// A control for the built-in user interface's tests: a window of its own, the chain's two
// relay sets around a container that handles nothing, the hosted-service settings as
// plain strings, and a log of the calls the interface made.

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "products/control/ui/builtin_ui.h"
#include "products/control/ui/shortcut_table.h"

namespace QRavix::UI::fakes {

class FakeBuiltInControl final : public BuiltInUiControl {
 public:
  using T = NimbaraText;

  HWND window = nullptr;
  bool open = false;
  LONG openResult = 0;
  std::deque<LONG> beginResults;  // front first; 0 when empty
  std::deque<LONG> nacResults;    // front first; 0 when empty
  LONG background = -1;
  bool closing = false;
  std::map<T, std::u16string> nimbara;
  std::vector<std::string> calls;
  // Each login method call: its name and its texts, "<null>" for no string.
  struct LoginSent {
    std::string method;
    std::vector<std::u16string> texts;
  };
  std::vector<LoginSent> logins;
  std::deque<LONG> loginResults;     // front first; 0 when empty
  std::deque<HRESULT> loginFailures; // front first; S_OK when empty
  std::u16string hostName;
  // The errors that reached the container, in order: "<number> <text>" (each is also a
  // call "OnErrorMsg <number>").
  std::vector<std::u16string> errors;

  // The chain: first set, container, second set, the interface under test.
  void Link(Subscriber* builtIn) {
    secondPair_.Set(&second_, builtIn);
    root_.Set(&firstPair_, &secondPair_);
  }

  HWND ControlWindow() override { return window; }
  Subscriber* EventRoot() override { return &root_; }
  SubscriberSet* FirstRelaySet() override { return &first_; }
  SubscriberSet* SecondRelaySet() override { return &second_; }
  bool IsOpen() override { return open; }
  LONG Open() override {
    calls.push_back("Open");
    if (openResult == 0) open = true;
    return openResult;
  }
  LONG BeginSession(LONG type) override {
    calls.push_back("BeginSession " + std::to_string(type));
    const LONG result = beginResults.empty() ? 0 : beginResults.front();
    if (!beginResults.empty()) beginResults.pop_front();
    return result;
  }
  void CancelLogin() override { calls.push_back("CancelLogin"); }
  LONG ProvideNacTicketAndSendLogin() override {
    calls.push_back("ProvideNacTicketAndSendLogin");
    const LONG result = nacResults.empty() ? 0 : nacResults.front();
    if (!nacResults.empty()) nacResults.pop_front();
    return result;
  }
  HRESULT SendLogin(LoginCall call, WCHAR* const* texts, std::size_t count, LONG* result) override {
    static const char* const kNames[] = {
        "SendLoginPassword", "SendLoginPassword2FA", "SendLoginPelgar", "SendLoginPelgar2FA",
        "SendLoginWindows", "SendLoginWindows2FA", "SendCurrentUserLoginWindows",
        "SendCurrentUserLoginWindows2FA", "SendLoginLdap", "SendLoginRsa", "SendLoginRsaPin"};
    LoginSent sent{kNames[static_cast<int>(call)], {}};
    for (std::size_t i = 0; i < count; ++i) {
      sent.texts.push_back(texts[i] != nullptr ? std::u16string(texts[i]) : std::u16string(u"<null>"));
    }
    logins.push_back(sent);
    calls.push_back(sent.method);
    const HRESULT failure = loginFailures.empty() ? 0 : loginFailures.front();
    if (!loginFailures.empty()) loginFailures.pop_front();
    *result = loginResults.empty() ? 0 : loginResults.front();
    if (!loginResults.empty()) loginResults.pop_front();
    return failure;
  }
  std::u16string HostDisplayName() override { return hostName; }
  std::u16string GetNimbaraText(T which) override { return nimbara[which]; }
  void PutNimbaraText(T which, std::u16string_view value) override { nimbara[which] = std::u16string(value); }
  std::u16string DefaultNimbaraAddress() override { return u"https://access.nimbara.example/api"; }
  void ReportLoginReason(LONG reason) override { calls.push_back("ReportLoginReason " + std::to_string(reason)); }
  LONG BackgroundColor() override { return background; }
  bool IsClosing() override { return closing; }
  void FireOnFullScreenMode() override { calls.push_back("FireOnFullScreenMode"); }
  // Each chat send: its sub-command and text.
  struct ChatSent {
    LONG subCommand;
    std::u16string text;
  };
  std::vector<ChatSent> chats;
  std::deque<LONG> chatResults;  // front first; 0 when empty
  ::QRavix::SabrinFont* chatFont = nullptr;  // not owned
  int controlRefs = 0;
  LONG SendChatMessage(std::u16string_view text, LONG subCommand) override {
    chats.push_back({subCommand, std::u16string(text)});
    calls.push_back("SendChatMessage " + std::to_string(subCommand));
    const LONG result = chatResults.empty() ? 0 : chatResults.front();
    if (!chatResults.empty()) chatResults.pop_front();
    return result;
  }
  void EndChatSession() override { calls.push_back("EndSession 4"); }
  ::QRavix::SabrinFont* ChatFont() override { return chatFont; }
  void AddRefControl() override { ++controlRefs; }
  void ReleaseControl() override { --controlRefs; }

  // The connection properties the connect dialog edits, and the status window's calls.
  using C = ConnectionText;
  std::map<C, std::u16string> connection;
  LONG port = 0;
  LONG profile = 0;
  ShortcutTable shortcuts;
  std::deque<LONG> statusResults;  // front first; 0 when empty
  bool multiguestAdmin = false;
  std::u16string GetConnectionText(C which) override { return connection[which]; }
  void PutConnectionText(C which, std::u16string_view value) override { connection[which] = std::u16string(value); }
  LONG GetConnectionNumber(ConnectionNumber which) override {
    return which == ConnectionNumber::PortNumber ? port : profile;
  }
  void PutConnectionNumber(ConnectionNumber which, LONG value) override {
    (which == ConnectionNumber::PortNumber ? port : profile) = value;
  }
  ShortcutTable* Shortcuts() override { return &shortcuts; }
  LONG CallStatusMember(StatusCall call) override {
    static const char* const kNames[] = {"Close", "EndSession 4", "SendGoSolo", "SendGuardHost 1", "SendGuardHost 0",
                                         "RequestKeyboardAndMouseControl"};
    calls.push_back(kNames[static_cast<int>(call)]);
    const LONG result = statusResults.empty() ? 0 : statusResults.front();
    if (!statusResults.empty()) statusResults.pop_front();
    return result;
  }
  bool IsMultiguestAdminOnHost() override { return multiguestAdmin; }

  SubscriberSet& First() { return first_; }
  SubscriberSet& Second() { return second_; }
  Subscriber& Root() { return root_; }

 private:
  // The container: records errors and handles nothing.
  class Container final : public SubscriberBase {
   public:
    explicit Container(FakeBuiltInControl& owner) : owner_(owner) {}
    void OnErrorMsg(LONG number, const WCHAR* text, EventParamRecord*) override {
      const std::string digits = std::to_string(number);
      owner_.errors.push_back(std::u16string(digits.begin(), digits.end()) + u" " +
                              (text != nullptr ? std::u16string(text) : std::u16string()));
      owner_.calls.push_back("OnErrorMsg " + digits);
    }

   private:
    FakeBuiltInControl& owner_;
  };

  Container container_{*this};
  SubscriberSet first_, second_;
  SubscriberPair firstPair_{&first_, &container_};
  SubscriberPair secondPair_{&second_, nullptr};
  SubscriberPair root_;
};

}  // namespace QRavix::UI::fakes
