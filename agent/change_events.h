// The agent's own notifications of configuration changes: which row of which table was created,
// changed or removed and by whom, and how each save ended. Changes reach ChangeEvents through the
// MIB's set hook (one call per accepted binding, an SNMP set's at its commit) and are gathered
// per piece of work (one console line, one SNMP set, one replay: CurrentActorRun()); when the
// work has ended, a few rows give one detailed notice each, more give one summary. A token
// bucket bounds the notices sent per second; what exceeds it is folded into the next summary.
// The notices go to a sender (the SNMP front's traps and informs); without one nothing is
// gathered. Everything runs on the event loop's thread.

#ifndef KXAGENT_CHANGE_EVENTS_H_
#define KXAGENT_CHANGE_EVENTS_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "definitions.h"
#include "event_loop.h"
#include "korvax/kx_host.h"

namespace kxagent {

enum class RowChangeKind { kCreated = 1, kChanged = 2, kRemoved = 3 };

// One notification to send. The numbers of Type are those of the notifications under the
// module's {moduleIdentity 0} (agent_notifications.h).
struct ChangeNotice {
  enum class Type { kRowChange = 1, kSummary = 2, kSaved = 3, kSaveFailed = 4 };
  Type type = Type::kRowChange;
  std::string actor;  // CurrentActor().Describe() of the work: never a secret
  // kRowChange: the table's command, its entry OID (a scalar group's OID) and the row's index
  // as dotted text ("2", "1.3" for a child row; empty for a scalar group).
  std::string table;
  std::vector<uint32_t> entry;
  std::string index;
  RowChangeKind kind = RowChangeKind::kChanged;
  // kSummary: rows created, changed and removed, and the text that says it.
  uint64_t created = 0, changed = 0, removed = 0;
  std::string text;
  // kSaved, kSaveFailed: the file, and why a save failed (kSummary: the announcement of
  // NotifyConfigurationChange, also part of text).
  std::string file;
  std::string reason;
};

struct ChangeEventsPolicy {
  // A piece of work that changed at most this many rows sends one notice per row; more, one
  // summary.
  size_t detailedRows = 3;
  // The token bucket: at most `burst` notices at once, refilled at `perSecond`.
  int burst = 5;
  double perSecond = 2.0;
  // Rows a piece of work tracks one by one (to count each row once). Past them it keeps only
  // the last `recentRows` rows it changed: a row set again while among them (a parent row
  // activated after its child rows) still counts once, one set again later counts again.
  // Bounds the memory and time of a script of a million rows.
  size_t trackedRows = 4096;
  size_t recentRows = 8;
  // Notices of ended work waiting for tokens; past this they are folded at once.
  size_t queued = 64;
};

class ChangeEvents : public EventLoop::Source {
 public:
  using Clock = std::chrono::steady_clock;
  using Sender = std::function<void(const ChangeNotice&)>;

  // defs must outlive this (they name the tables of the bindings).
  explicit ChangeEvents(const Definitions& defs, ChangeEventsPolicy policy = ChangeEventsPolicy());
  ~ChangeEvents() override;
  ChangeEvents(const ChangeEvents&) = delete;
  ChangeEvents& operator=(const ChangeEvents&) = delete;

  // Where notices go; empty: nowhere, and nothing is gathered.
  void SetSender(Sender sender);
  bool enabled() const { return static_cast<bool>(sender_); }

  // An accepted set of vb by CurrentActor() (the MIB's set hook calls it).
  void OnSet(const KX_VARBIND_T& vb);
  // A save to file by CurrentActor() ended; reason says why one failed.
  void OnSave(const std::string& file, bool saved, const std::string& reason);
  // Announces a change that the agent made by itself (a rollback) with a text saying what it
  // was: the changes of the current piece of work go out as one summary that carries the text
  // (a summary without rows when there are none).
  void NotifyConfigurationChange(const std::string& text);

  // Sends what is due at now: the gathered changes of every piece of work that has ended (all
  // of them when flushAll, as at a stop), then the queue while tokens last.
  void Flush(Clock::time_point now, bool flushAll = false);

  void Prepare(std::vector<pollfd>* fds, int* timeoutMs) override;
  void Dispatch(const pollfd* fds, size_t count) override;

 private:
  struct RowKey {
    size_t table;
    std::vector<uint32_t> index;
    bool operator<(const RowKey& o) const {
      return table != o.table ? table < o.table : index < o.index;
    }
    bool operator==(const RowKey& o) const { return table == o.table && index == o.index; }
  };
  struct RowState {
    bool sawExistence = false;  // a status binding created or removed the row
    bool absentBefore = false;  // the first such binding created it
    bool existsAfter = true;    // the last one left it there
  };
  struct Batch {
    // Written out: clang cannot yet use the implicit one of a nested class with member
    // initializers where std::optional<Batch> asks for it.
    Batch() {}
    uint64_t run = 0;
    std::string actor;
    std::vector<std::pair<RowKey, RowState>> rows;  // in order of first change
    std::map<RowKey, size_t> positions;
    // Rows past trackedRows: the counts of those that left the recent ones, and the recent ones.
    uint64_t created = 0, changed = 0, removed = 0;
    std::deque<std::pair<RowKey, RowState>> recent;
    std::string text;  // from NotifyConfigurationChange
    bool announced = false;
  };

  Batch& CurrentBatch();
  void CloseBatch();
  static int Existence(const TableDefinition& table, const KX_VARBIND_T& vb);
  static void Count(const RowState& state, uint64_t* created, uint64_t* changed, uint64_t* removed);
  void Enqueue(ChangeNotice notice);
  void Fold(const ChangeNotice& notice);
  bool TakeToken(Clock::time_point now);
  void Refill(Clock::time_point now);
  std::string IndexText(const std::vector<uint32_t>& index) const;

  const Definitions& defs_;
  ChangeEventsPolicy policy_;
  Sender sender_;
  std::optional<Batch> batch_;
  std::vector<ChangeNotice> queue_;
  // What the bucket could not send yet: changes as one summary, and the latest save.
  std::optional<ChangeNotice> folded_;
  std::set<std::string> foldedActors_;  // up to 64 of them
  bool foldedActorsUncounted_ = false;  // and more than that
  std::optional<ChangeNotice> pendingSave_;
  double tokens_;
  Clock::time_point refilled_;
};

// The ChangeEvents of the running agent (set by Agent), or null.
ChangeEvents* CurrentChangeEvents();
void SetCurrentChangeEvents(ChangeEvents* events);

// For code that undoes or makes changes by itself (a confirmed change that ran out): announces
// text through the running agent's notifications, with the changes of the work under way. Does
// nothing when notifications are off.
void NotifyConfigurationChange(const std::string& text);

// "3 rows created, 1 changed, 0 removed by terminal alice"
std::string SummaryText(uint64_t created, uint64_t changed, uint64_t removed,
                        const std::string& actor);

}  // namespace kxagent

#endif  // KXAGENT_CHANGE_EVENTS_H_
