#pragma once
// What the program is told to connect to at its start: the switches of its command line,
// the "zovodudozud://" links a browser hands it, and the block a later instance sends the
// running one. This is the grammar alone; what the main frame does with a request (the
// queue, the message boxes, the profiles of the guest configuration) it is asked through
// a sink, so that every input can be read without a window.
//
// Any thread, no shared state.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/types.h"
#include "products/winnt/guest/shell/connection_records.h"

struct GuestArgumentBlock;

// Where a list of arguments comes from. A command line given to the program may name any
// file and any kind of start. A command line inside a link comes from a web page: only the
// address, the communication profile and the session switches count there, and the rest
// is refused as an unknown argument, so that no page opens local files, runs scripts or
// opens the properties editor.
enum class StartArgumentOrigin { kProgram, kLink };

// What the grammar asks of its user.
class StartArgumentSink {
 public:
  virtual ~StartArgumentSink() = default;
  // A target was named: the record to queue (not in a check-only pass).
  virtual void QueueStartRequest(const TStartRec& record) = 0;
  // An argument nobody understands, as the operator should read it (for a switch the text
  // after its "/" or "-"); not in a check-only pass.
  virtual void ShowUnknownArgument(const std::u16string& text) = 0;
  // The end of one argument list: whether it named a target, asked for help or held an
  // unknown argument. A link's command line ends before the list around it.
  virtual void ArgumentsParsed(bool checkOnly, bool hasTarget, bool help, bool error) = 0;
  // The communication profile of a quick-connect link's domain, filled in; false when
  // there is none.
  virtual bool ChooseQuickConnectProfile(const KxString& domain, KxString& profile) = 0;
  // A quick-connect link whose domain has no profile.
  virtual void ShowUnconfiguredDomain(const KxString& domain) = 0;
};

inline constexpr char16_t kStartLinkScheme[] = u"zovodudozud://";
inline constexpr char16_t kStartDefaultProfile[] = u"TCP/IP (TCP)";
// A link's command line: at most this many characters after decoding.
inline constexpr std::size_t kLinkCommandLineChars = 299;

// Whether `text` begins with `prefix`, ASCII letters compared without regard to case.
bool BeginsNoCase(std::u16string_view text, std::u16string_view prefix);

// Session kinds of a link's session code: the first two characters, any case: "SR" 1,
// "SF" 2, "SC" 4, "SM" 0x8000, anything else 1.
DWORD SessionKindFromCode(std::u16string_view code);

// A link's percent escapes as bytes (and "+" as a blank), read as UTF-8; characters that
// are no escape stay as they are. An escape that is cut or not hexadecimal stays as text.
std::u16string DecodeLinkText(std::u16string_view text);

// A link's command line as arguments: blanks outside double quotes end an argument (so
// blanks in a row and a blank at the end give empty ones), double quotes switch quoting on
// and off and are dropped. At most ten arguments of at most 254 characters are kept.
std::vector<std::u16string> SplitLinkCommandLine(std::u16string_view text);

// Reads one argument list; true when it named a target (an address, an entry file, or a
// link that gave one). Requests are queued, unknown arguments shown and the profile of a
// quick-connect link chosen through the sink, except that a check-only pass only decides
// whether there is a target.
// `refused` are arguments known to be unknown (too long for the block that carried the
// others): shown as such after the others.
bool ParseStartArguments(const std::vector<std::u16string>& arguments, bool checkOnly,
                         StartArgumentOrigin origin, StartArgumentSink& sink,
                         const std::vector<std::u16string>& refused = {});

// A link without its scheme, into `record`: true when the record then has an address and
// a communication profile. A link carrying a command line queues that line's request
// itself and gives false.
bool ParseStartLink(std::u16string_view rest, TStartRec& record, StartArgumentSink& sink);

// The arguments of a block: its count kept within 0 to 10, each slot up to its
// terminator or its end.
std::vector<std::u16string> ArgumentsOfBlock(const GuestArgumentBlock& block);

// A later instance's hand-over as it arrived: a 32-bit zero, the count, ten slots of 255
// UTF-16 units. Reads nothing past `size`: a short block gives the slots it holds (a slot
// cut off ends where the block does). False, with no arguments, when it is too short to
// hold its count.
bool ReadHandOverBlock(const void* data, std::size_t size, std::vector<std::u16string>& arguments);

// The entry files of an entry file given at the start: a file name with "*" or "?" in a
// path with a folder is a pattern over the folder's regular files (in name order); any
// other name stands for itself. A pattern that matches nothing gives none.
std::vector<std::string> ExpandStartEntryFile(const std::string& entryFile);
