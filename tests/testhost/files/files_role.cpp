/*
 * Ties the role's parts together and owns their lifetimes. Start reads the knobs, opens the
 * journal, builds the volume, launcher, application and faults, and opens the control socket last;
 * StartEngine then hooks the record tap and the faults and starts serving. Control requests change
 * the shared knob box and pass the result on to the volume and the faults, while an end request
 * wakes WaitForEnd. The destructor takes it all down, control socket first, before the members
 * that the engine was given are destroyed.
 */
#include "files_role.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "files_engine.h"
#include "lib/base/InteropConstants.h"
#include "lib/qfm/qfm_comm.h"
#include "lib/qfm/qfm_fs_backend.h"
#include "lib/qfm/qfm_process.h"
#include "lib/qfm/qfm_record_layouts.h"
#include "lib/qfm/qfm_target.h"

namespace pgr_testhost::files {

// The engine this role serves with and the Guest's count these alike.
static_assert(kQfmDriveEntryWireSize == pgr::interop::kFileTransferDriveEntryBytes);
static_assert(kQfmDefaultTimeStampBias == pgr::interop::kFileTransferTimeStampBias);

namespace {

std::string NamesJson(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + FilesJsonText(names[i]);
  return out + "]";
}

std::string Refusal(const std::string& error) { return "{\"ok\":false,\"error\":" + FilesJsonText(error) + "}"; }

// The journal the line watcher writes to: one role serves in a process.
std::atomic<FilesJournal*> g_tapJournal{nullptr};

// The tap is a plain function with no pointer to the role, so it finds the journal through the
// global; once that is null, records are dropped.
void JournalRecord(const QfmCommObj*, bool sent, const BYTE* record, std::size_t bytes) {
  if (FilesJournal* journal = g_tapJournal.load(std::memory_order_acquire))
    journal->Record(sent ? "out" : "in", record, bytes);
}

}  // namespace

// fs.fat counts as idle only when `started` is true: from the knob file it is in force before the
// volume is built, but from the control socket it comes too late.
std::vector<std::string> FilesNotActing(const std::vector<std::string>& named, bool started) {
  std::vector<std::string> out;
  for (const std::string& n : named) {
    const auto& waiting = FilesKnobsNotActing();
    if (std::find(waiting.begin(), waiting.end(), n) != waiting.end() || (started && n == "fs.fat"))
      out.push_back(n);
  }
  return out;
}

FilesRole::~FilesRole() {
  // Comes first because Control uses the volume and the faults, which a late request must not find
  // half torn down.
  control_.Stop();
  // No serving session may touch the volume or the seam once they go.
  QfmSetRecordTap(nullptr);
  g_tapJournal.store(nullptr, std::memory_order_release);
  faults_.reset();
  // The engine stops before the launcher and the volume are unhooked below, as its sessions may
  // still call them until then.
  if (engine_) FilesStopEngine();
  if (started_) {
    QfmUseLauncher(nullptr);
    QfmFsUse(nullptr);
  }
}

bool FilesRole::Start(const std::string& root, const std::string& knobFile, std::string* error, bool* badKnobs) {
  *badKnobs = false;
  FilesKnobs knobs;
  std::vector<std::string> named;
  // Read before anything is created, so a bad knob file leaves no journal and no hooks behind.
  if (!knobFile.empty() && !FilesReadKnobFile(knobFile, &knobs, &named, error)) {
    *badKnobs = true;
    return false;
  }
  knobs_.Set(knobs);
  notActing_ = FilesNotActing(named, false);
  if (!journal_.Open(root + "/journal.jsonl", error)) return false;
  volume_ = std::make_unique<FilesVolume>(root, &knobs_, &journal_);
  launcher_ = std::make_unique<FilesLauncher>(&journal_, &knobs_);
  app_ = std::make_unique<FilesApp>(&journal_, &knobs_);
  faults_ = std::make_unique<FilesFaults>(&knobs_, &journal_);
  QfmFsUse(volume_.get());
  QfmUseLauncher(launcher_.get());
  // Set before the control socket starts: if that fails, the destructor still has to unhook the
  // volume and the launcher.
  started_ = true;
  journal_.Write("knobs", "\"from\":" + FilesJsonText(knobFile.empty() ? "defaults" : knobFile) +
                              ",\"knobs\":" + FilesKnobsJson(knobs) + ",\"not_acting\":" + NamesJson(notActing_));
  controlPath_ = root + "/control.sock";
  // Last, since a request may arrive at once and Control dereferences volume_ and faults_.
  return control_.Start(controlPath_, [this](const std::string& request) { return Control(request); }, error);
}

// Needs a successful Start first, which makes faults_ and app_. If the engine fails to start, the
// tap stays in place until the destructor removes it.
bool FilesRole::StartEngine(std::string* error) {
  g_tapJournal.store(&journal_, std::memory_order_release);
  QfmSetRecordTap(JournalRecord);
  faults_->Install();
  if (!FilesStartEngine(app_.get(), error)) return false;
  engine_ = true;
  journal_.Write("engine", "\"started\":true");
  return true;
}

// Answers one request with one JSON object, and refuses an object with more than one key, so a set
// and an end cannot be combined. For example {"set":{"clock.skew":-3600}} gives
// {"ok":true,"set":["clock.skew"],"not_acting":[]}.
std::string FilesRole::Control(const std::string& request) {
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(request), &parse);
  if (parse.error != QJsonParseError::NoError || !doc.isObject())
    return Refusal("not a JSON object: " + parse.errorString().toStdString());
  const QJsonObject o = doc.object();
  if (o.size() != 1) return Refusal("a request names one of set, get, end");
  if (o.contains("set")) {
    if (!o["set"].isObject()) return Refusal("set: not an object of knobs");
    const std::string knobs = QJsonDocument(o["set"].toObject()).toJson(QJsonDocument::Compact).toStdString();
    std::vector<std::string> named;
    std::string error;
    // All or nothing: one bad knob leaves those in force as they were, and the refusal is
    // journalled as well as answered.
    if (!knobs_.Apply(knobs, &named, &error)) {
      journal_.Write("knobs", "\"from\":\"control\",\"refused\":" + FilesJsonText(error));
      return Refusal(error);
    }
    // The volume and the faults get the whole merged set, not just the knobs this request named.
    const FilesKnobs now = knobs_.Get();
    volume_->Apply(now);
    faults_->Apply(now);
    // The volume exists by now, so fs.fat is stored and answered with ok, but listed as not
    // acting.
    const std::vector<std::string> idle = FilesNotActing(named, true);
    journal_.Write("knobs", "\"from\":\"control\",\"set\":" + NamesJson(named) + ",\"knobs\":" +
                                FilesKnobsJson(now) + ",\"not_acting\":" + NamesJson(idle));
    return "{\"ok\":true,\"set\":" + NamesJson(named) + ",\"not_acting\":" + NamesJson(idle) + "}";
  }
  if (o.contains("get")) {
    // A value that is not a string reads as empty here and is refused too.
    if (o["get"].toString() != "knobs") return Refusal("get: only \"knobs\"");
    return "{\"ok\":true,\"knobs\":" + FilesKnobsJson(knobs_.Get()) + "}";
  }
  if (o.contains("end")) {
    {
      // Set under the lock so that WaitForEnd cannot miss the signal between testing the flag and
      // going to sleep.
      std::lock_guard<std::mutex> hold(endLock_);
      ended_ = true;
    }
    endSignal_.notify_all();
    journal_.Write("end", "\"from\":\"control\"");
    return "{\"ok\":true}";
  }
  return Refusal("a request names one of set, get, end");
}

// Returns at once if the end request came before the call, and since ended_ is not cleared, later
// calls return true as well.
bool FilesRole::WaitForEnd(std::uint32_t ms) {
  std::unique_lock<std::mutex> hold(endLock_);
  return endSignal_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return ended_; });
}

}  // namespace pgr_testhost::files
