// The in-memory MIB: transactions.
//
// A journal keeps the first image of each row and scalar group a transaction touches; later
// changes of the same row need nothing more, so a request costs one row copy per row it names
// (and per row a removal takes with it), never a copy of a table.

#include <memory>
#include <new>
#include <utility>

#include "kxrt/mib.h"
#include "memory_mib_internal.h"

namespace kxrt {

void MemoryMib::Impl::Touch(Object& table, IdSpan index) {
  if (!journal) return;
  ImageMap& images = journal->rows[&table];
  if (images.find(index) != images.end()) return;
  RowImage before;
  const Cell* row = table.rows.Find(index);
  if (row != nullptr) {
    size_t width = table.columns.size();
    before.reset(new Cell[width]);
    for (size_t i = 0; i < width; ++i) before[i] = row[i];
  }
  images.emplace(IndexKey(index), std::move(before));
}

void MemoryMib::Impl::TouchScalars(Object& group) {
  if (!journal) return;
  journal->scalars.emplace(&group, group.scalars);  // keeps the first image only
}

void MemoryMib::Impl::HoldHookCall(const KX_VARBIND_T& vb) {
  KX_VARBIND_T copy;
  KXVarBindInit(&copy);
  if (KXVarBindCopy(&copy, &vb) == 0) {
    KXVarBindFree(&copy);
    throw std::bad_alloc();
  }
  journal->heldHookCalls.push_back(copy);
}

bool MemoryMib::BeginTransaction() {
  if (impl_->journal) return false;
  impl_->journal = std::make_unique<Journal>();
  return true;
}

bool MemoryMib::InTransaction() const {
  return impl_->journal != nullptr;
}

void MemoryMib::CommitTransaction() {
  std::unique_ptr<Journal> journal = std::move(impl_->journal);
  if (!journal) return;
  // The changes are final now; the hook may run console lines that set the MIB again.
  for (const KX_VARBIND_T& vb : journal->heldHookCalls) {
    if (!impl_->hook) break;
    auto hook = impl_->hook;
    (*hook)(vb);
  }
}

void MemoryMib::RollbackTransaction() {
  std::unique_ptr<Journal> journal = std::move(impl_->journal);
  if (!journal) return;
  for (auto& table : journal->rows) {
    RowStore& rows = table.first->rows;
    size_t width = rows.width();
    for (auto& image : table.second) {
      IdSpan index = image.first.span();
      auto now = rows.LowerBound(index);
      bool exists = now != rows.end() && CompareIds(now->first.span(), index) == 0;
      if (!image.second) {
        if (exists) rows.Erase(now);
      } else if (exists) {
        for (size_t i = 0; i < width; ++i) now->second[i] = std::move(image.second[i]);
      } else {
        rows.Insert(index, image.second.get());
      }
    }
  }
  for (auto& group : journal->scalars) group.first->scalars = std::move(group.second);
}

}  // namespace kxrt
