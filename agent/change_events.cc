/*
 * Turns accepted configuration sets into rate-limited change notices. OnSet and
 * NotifyConfigurationChange add to one Batch per actor run, keyed by table and row index. The
 * batch closes when a binding of another run arrives or when Flush finds its run over. CloseBatch
 * enqueues one notice per row when few rows changed, or else one summary. Flush sends the folded
 * summary first, then the queue while tokens last, folding the rest into folded_, and then the
 * latest pending save. Without a sender every entry point returns early, and clearing the sender
 * drops all gathered state. g_current lets free code reach the running instance.
 */
#include "change_events.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "actor.h"

namespace kxagent {
namespace {

// These are the values of the status column that Existence reads as creating or removing a row,
// for each status style.
constexpr int32_t kRowCreateAndGo = 4;
constexpr int32_t kRowCreateAndWait = 5;
constexpr int32_t kRowDestroy = 6;
constexpr int32_t kEntryCreateRequest = 2;
constexpr int32_t kEntryInvalid = 4;

// The longest list of actors a folded summary names one by one, and how many different ones it
// counts.
constexpr size_t kNamedActors = 3;
// Past this many distinct actors, a folded summary stops naming new ones and only says "and more".
constexpr size_t kCountedActors = 64;
// The longest text a folded summary keeps from NotifyConfigurationChange calls.
constexpr size_t kFoldedTextMax = 200;

// The destructor clears this pointer when it still points at the instance being destroyed.
ChangeEvents* g_current = nullptr;

// The name must be strictly longer than the prefix. Existence and OnSet can then read the column
// id that follows the table OID.
bool StartsWith(const KX_OBJID_T& name, const std::vector<uint32_t>& prefix) {
  return name.count > prefix.size() && name.ids != nullptr &&
         std::equal(prefix.begin(), prefix.end(), name.ids);
}

// 1 gives "1 row created" and 2 gives "2 rows created".
std::string Rows(uint64_t n, const char* what) {
  return std::to_string(n) + (n == 1 ? " row " : " rows ") + what;
}

// "a, b, c and 2 more" ("and more" past the actors counted)
std::string ActorList(const std::set<std::string>& actors, bool uncounted) {
  // A std::set is ordered, so the first kNamedActors in sorted order are named. Four actors c, d,
  // e, f give "c, d, e and 1 more".
  std::string text;
  size_t named = 0;
  for (const std::string& actor : actors) {
    if (named == kNamedActors) break;
    text += (named == 0 ? "" : ", ") + actor;
    ++named;
  }
  if (uncounted) {
    text += " and more";
  } else if (actors.size() > named) {
    text += " and " + std::to_string(actors.size() - named) + " more";
  }
  return text;
}

}  // namespace

std::string SummaryText(uint64_t created, uint64_t changed, uint64_t removed,
                        const std::string& actor) {
  // Only the created count takes the row or rows wording; the changed and removed counts follow as
  // bare numbers.
  return Rows(created, "created") + ", " + std::to_string(changed) + " changed, " +
         std::to_string(removed) + " removed by " + actor;
}

// The bucket starts full, so the first burst notices go out at once.
ChangeEvents::ChangeEvents(const Definitions& defs, ChangeEventsPolicy policy)
    : defs_(defs), policy_(policy), tokens_(policy.burst), refilled_(Clock::now()) {}

ChangeEvents::~ChangeEvents() {
  if (g_current == this) g_current = nullptr;
}

void ChangeEvents::SetSender(Sender sender) {
  sender_ = std::move(sender);
  if (!sender_) {
    batch_.reset();
    queue_.clear();
    folded_.reset();
    pendingSave_.reset();
  }
}

// +1 when the binding creates its row, -1 when it removes it, 0 otherwise.
int ChangeEvents::Existence(const TableDefinition& table, const KX_VARBIND_T& vb) {
  // Only a status table's status column, the id right after the table OID, can create or remove a
  // row.
  if (table.kind != TableKind::kStatus || vb.name.ids[table.oid.size()] != table.statusColumn) {
    return 0;
  }
  const KX_ASN_VALUE_T& v = vb.value;
  switch (table.statusStyle) {
    case StatusStyle::kRowStatus:
      if (v.type != KX_ASN_INTEGER) return 0;
      if (v.integer == kRowCreateAndGo || v.integer == kRowCreateAndWait) return 1;
      return v.integer == kRowDestroy ? -1 : 0;
    case StatusStyle::kEntryStatus:
      if (v.type != KX_ASN_INTEGER) return 0;
      if (v.integer == kEntryCreateRequest) return 1;
      return v.integer == kEntryInvalid ? -1 : 0;
    case StatusStyle::kStringStatus:
      if (v.type != KX_ASN_OCTET_STRING) return 0;
      // An empty string removes the row and exactly "New" creates it. Any other text, such as
      // "active", leaves existence alone.
      if (v.octets.length == 0) return -1;
      return v.octets.length == 3 && std::memcmp(v.octets.data, "New", 3) == 0 ? 1 : 0;
    case StatusStyle::kNone:
      break;
  }
  return 0;
}

// What a row's bindings in one piece of work amount to. A row created and removed again in it
// (a create whose set-up failed) changed nothing; one removed and created again was replaced.
void ChangeEvents::Count(const RowState& state, uint64_t* created, uint64_t* changed,
                         uint64_t* removed) {
  // A row with no status binding was changed. One created and removed in the same work falls
  // through every branch and counts nothing. One removed and created again counts as changed.
  if (!state.sawExistence) {
    ++*changed;
  } else if (state.absentBefore) {
    if (state.existsAfter) ++*created;
  } else if (state.existsAfter) {
    ++*changed;
  } else {
    ++*removed;
  }
}

ChangeEvents::Batch& ChangeEvents::CurrentBatch() {
  // A run has one actor (its scope's; outside any scope the agent's), so the run alone tells
  // whether the work under way is still the batch's.
  const uint64_t run = CurrentActorRun();
  // A binding from another run first closes and enqueues the open batch.
  if (batch_ && batch_->run != run) CloseBatch();
  if (!batch_) {
    batch_.emplace();
    batch_->run = run;
    batch_->actor = CurrentActor().Describe();
  }
  return *batch_;
}

void ChangeEvents::OnSet(const KX_VARBIND_T& vb) {
  if (!sender_) return;
  // The first table whose OID prefixes the name wins.
  size_t tableAt = defs_.tables.size();
  for (size_t i = 0; i < defs_.tables.size(); ++i) {
    if (StartsWith(vb.name, defs_.tables[i].oid)) {
      tableAt = i;
      break;
    }
  }
  if (tableAt == defs_.tables.size()) return;  // not one of the tables
  const TableDefinition& table = defs_.tables[tableAt];
  RowKey key{tableAt, {}};
  if (table.kind != TableKind::kScalars) {
    // The index skips the table OID and the column id. Scalar groups keep an empty index, so the
    // whole group is one row.
    key.index.assign(vb.name.ids + table.oid.size() + 1, vb.name.ids + vb.name.count);
  }
  const int existence = Existence(table, vb);
  // The first existence binding fixes absentBefore; each later one only moves existsAfter.
  // Existence 0 leaves the state as it is.
  auto apply = [existence](RowState* state) {
    if (existence == 0) return;
    if (!state->sawExistence) {
      state->sawExistence = true;
      state->absentBefore = existence > 0;
    }
    state->existsAfter = existence > 0;
  };

  Batch& batch = CurrentBatch();
  auto found = batch.positions.find(key);
  if (found != batch.positions.end()) {
    apply(&batch.rows[found->second].second);
  } else if (batch.rows.size() < policy_.trackedRows) {
    batch.positions.emplace(key, batch.rows.size());
    batch.rows.emplace_back(std::move(key), RowState());
    apply(&batch.rows.back().second);
  } else {
    auto recent = std::find_if(batch.recent.begin(), batch.recent.end(),
                               [&key](const auto& row) { return row.first == key; });
    if (recent == batch.recent.end()) {
      // A window of at least one row is kept even when recentRows is 0. The row leaving the window
      // is counted into the batch totals then, so a later set of it counts again.
      if (batch.recent.size() >= std::max<size_t>(policy_.recentRows, 1)) {
        Count(batch.recent.front().second, &batch.created, &batch.changed, &batch.removed);
        batch.recent.pop_front();
      }
      batch.recent.emplace_back(std::move(key), RowState());
      recent = batch.recent.end() - 1;
    }
    apply(&recent->second);
  }
}

std::string ChangeEvents::IndexText(const std::vector<uint32_t>& index) const {
  std::string text;
  // {1, 3} gives "1.3"; an empty index gives "".
  for (uint32_t id : index) text += (text.empty() ? "" : ".") + std::to_string(id);
  return text;
}

void ChangeEvents::CloseBatch() {
  if (!batch_) return;
  Batch batch = std::move(*batch_);
  batch_.reset();
  uint64_t created = batch.created, changed = batch.changed, removed = batch.removed;
  for (const auto& row : batch.recent) Count(row.second, &created, &changed, &removed);
  std::vector<std::pair<const RowKey*, RowChangeKind>> detailed;
  for (const auto& [key, state] : batch.rows) {
    uint64_t c = 0, ch = 0, r = 0;
    Count(state, &c, &ch, &r);
    created += c;
    changed += ch;
    removed += r;
    // Rows whose bindings netted nothing, such as a failed create, get no notice.
    if (c + ch + r == 0) continue;
    detailed.emplace_back(&key, c ? RowChangeKind::kCreated
                                  : (r ? RowChangeKind::kRemoved : RowChangeKind::kChanged));
  }
  const uint64_t rows = created + changed + removed;
  // Per-row notices need every changed row to have a key. Rows counted through the recent window
  // have none, so their batch always becomes a summary. With detailedRows 3, four rows also give a
  // summary.
  if (!batch.announced && rows <= policy_.detailedRows && detailed.size() == rows) {
    for (const auto& [key, kind] : detailed) {
      const TableDefinition& table = defs_.tables[key->table];
      ChangeNotice notice;
      notice.type = ChangeNotice::Type::kRowChange;
      notice.actor = batch.actor;
      notice.table = table.command;
      notice.entry = table.oid;
      notice.index = IndexText(key->index);
      notice.kind = kind;
      Enqueue(std::move(notice));
    }
    return;
  }
  ChangeNotice summary;
  summary.type = ChangeNotice::Type::kSummary;
  summary.actor = batch.actor;
  summary.created = created;
  summary.changed = changed;
  summary.removed = removed;
  summary.text = SummaryText(created, changed, removed, batch.actor);
  if (batch.announced) {
    summary.reason = batch.text;
    // An announcement always yields a summary, even one with zero rows, prefixed by its text.
    summary.text = batch.text + ": " + summary.text;
  }
  Enqueue(std::move(summary));
}

void ChangeEvents::NotifyConfigurationChange(const std::string& text) {
  if (!sender_) return;
  Batch& batch = CurrentBatch();
  // Several announcements in one run are joined with "; ".
  batch.text += (batch.text.empty() ? "" : "; ") + text;
  batch.announced = true;
}

void ChangeEvents::OnSave(const std::string& file, bool saved, const std::string& reason) {
  if (!sender_) return;
  ChangeNotice notice;
  notice.type = saved ? ChangeNotice::Type::kSaved : ChangeNotice::Type::kSaveFailed;
  notice.actor = CurrentActor().Describe();
  notice.file = file;
  // The reason is carried only for a failed save.
  if (!saved) notice.reason = reason;
  Enqueue(std::move(notice));
}

void ChangeEvents::Enqueue(ChangeNotice notice) {
  // Once the queue holds policy_.queued notices, further ones fold at once.
  if (queue_.size() >= policy_.queued) {
    Fold(notice);
  } else {
    queue_.push_back(std::move(notice));
  }
}

// Keeps a notice that found no token: changes add up in one summary, a save replaces an
// earlier one (its outcome is what holds now).
void ChangeEvents::Fold(const ChangeNotice& notice) {
  if (notice.type == ChangeNotice::Type::kSaved || notice.type == ChangeNotice::Type::kSaveFailed) {
    // A later save outcome replaces any earlier one still waiting.
    pendingSave_ = notice;
    return;
  }
  if (!folded_) {
    // A fresh folded summary starts a fresh actor set.
    folded_.emplace();
    folded_->type = ChangeNotice::Type::kSummary;
    foldedActors_.clear();
    foldedActorsUncounted_ = false;
  }
  if (notice.type == ChangeNotice::Type::kRowChange) {
    (notice.kind == RowChangeKind::kCreated   ? folded_->created
     : notice.kind == RowChangeKind::kRemoved ? folded_->removed
                                              : folded_->changed) += 1;
  } else {
    folded_->created += notice.created;
    folded_->changed += notice.changed;
    folded_->removed += notice.removed;
    // An announcement's text is kept, within bounds.
    if (!notice.reason.empty() && folded_->reason.size() < kFoldedTextMax) {
      folded_->reason += (folded_->reason.empty() ? "" : "; ") + notice.reason;
    }
  }
  if (foldedActors_.count(notice.actor) == 0) {
    if (foldedActors_.size() < kCountedActors) {
      foldedActors_.insert(notice.actor);
    } else {
      foldedActorsUncounted_ = true;
    }
  }
  // The actor text is rebuilt after every fold; the summary's text itself is built only when Flush
  // sends it.
  folded_->actor = ActorList(foldedActors_, foldedActorsUncounted_);
}

void ChangeEvents::Refill(Clock::time_point now) {
  if (now <= refilled_) return;  // never backwards: the time of the last refill stays
  double seconds = std::chrono::duration<double>(now - refilled_).count();
  // Tokens never exceed burst. With perSecond 2, half a second adds one token.
  tokens_ = std::min<double>(policy_.burst, tokens_ + seconds * policy_.perSecond);
  refilled_ = now;
}

bool ChangeEvents::TakeToken(Clock::time_point now) {
  Refill(now);
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  return true;
}

void ChangeEvents::Flush(Clock::time_point now, bool flushAll) {
  if (!sender_) return;
  // Flush closes the open batch when flushAll is set, when its run is 0, or when its run is no
  // longer the current one.
  if (batch_ && (flushAll || batch_->run == 0 || batch_->run != CurrentActorRun())) CloseBatch();
  // The folded summary holds the oldest changes: it goes first.
  if (folded_ && (flushAll || TakeToken(now))) {
    ChangeNotice summary = std::move(*folded_);
    folded_.reset();
    std::string counts =
        SummaryText(summary.created, summary.changed, summary.removed, summary.actor);
    // An announcement reason gathered while folding leads the counts.
    summary.text = summary.reason.empty() ? counts : summary.reason + ": " + counts;
    sender_(summary);
  }
  // The queue is taken whole. Each notice is either sent or folded, so queue_ is empty afterwards.
  std::vector<ChangeNotice> queue = std::move(queue_);
  queue_.clear();
  for (ChangeNotice& notice : queue) {
    // Once anything is folded, every later notice folds too, so nothing newer goes out ahead of
    // older folded changes.
    if (!folded_ && (flushAll || TakeToken(now))) {
      sender_(notice);
    } else {
      Fold(notice);
    }
  }
  // The save goes last and needs its own token.
  if (pendingSave_ && (flushAll || TakeToken(now))) {
    ChangeNotice save = std::move(*pendingSave_);
    pendingSave_.reset();
    sender_(save);
  }
}

void ChangeEvents::Prepare(std::vector<pollfd>*, int* timeoutMs) {
  if (!sender_) return;
  int wait = -1;
  if (batch_ || !queue_.empty()) {
    // An open batch or a queued notice asks for an immediate turn so that Dispatch flushes it.
    wait = 0;
  } else if (folded_ || pendingSave_) {
    Refill(Clock::now());
    double missing = std::max(0.0, 1.0 - tokens_);
    // The wait is the time until one whole token. With 0.4 tokens at 2 per second, 0.6 / 2 = 0.3
    // s, which is 300 ms.
    wait = static_cast<int>(std::ceil(missing / policy_.perSecond * 1000.0));
  }
  if (wait >= 0 && (*timeoutMs < 0 || wait < *timeoutMs)) *timeoutMs = wait;
}

void ChangeEvents::Dispatch(const pollfd*, size_t) {
  Flush(Clock::now());
}

ChangeEvents* CurrentChangeEvents() {
  return g_current;
}

void SetCurrentChangeEvents(ChangeEvents* events) {
  g_current = events;
}

void NotifyConfigurationChange(const std::string& text) {
  // With no current instance the announcement is dropped.
  if (g_current != nullptr) g_current->NotifyConfigurationChange(text);
}

}  // namespace kxagent
