// The rows of one table of the in-memory MIB (memory_mib.cc): a B-tree from index tuple to the
// row's cells, the cells in a pool of chunks, and a cursor that spares the usual sequences a
// search. Only the in-memory MIB includes this (and absl); no installed header does.

#ifndef KXRT_ROW_STORE_H_
#define KXRT_ROW_STORE_H_

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "absl/container/btree_map.h"
#include "mib_cell.h"
#include "mib_order.h"

namespace kxrt {
// An inline namespace: inside kxrt these read as the MIB's own names, as they did in its one
// file, while their linker names cannot meet another file's of the same name. Hidden, as they
// were there: libkxrt exports none of them, nor the B-tree made for them.
#pragma GCC visibility push(hidden)
inline namespace memory_mib_internal {

// The order of the row index, three-way so that the B-tree compares each key once.
struct IndexOrder {
  using is_transparent = void;
  template <typename A, typename B>
  absl::weak_ordering operator()(const A& a, const B& b) const {
    int order = CompareIds(IdLess::AsSpan(a), IdLess::AsSpan(b));
    if (order < 0) return absl::weak_ordering::less;
    return order > 0 ? absl::weak_ordering::greater : absl::weak_ordering::equivalent;
  }
};

// A table's rows. The index is a B-tree from index tuple to the row's cells; the cells of a
// row are `width` consecutive cells in chunks the table owns, so they keep their address while
// the row exists (the tree's entries move on every insert and erase, the cells never do), and a
// removed row's cells are reused by the next row created.
//
// The cursor is the position of the last lookup, insert or erase. A lookup first tries it and
// its successor, so the columns of one row, a get-next walk that continues where it stopped,
// rows created in index order and removals in a walk cost no search. Invariant: while
// cursorValid_, cursor_ is an iterator of the tree as it is now; every insert and erase goes
// through this class and leaves the cursor on the entry it made or the one after the one it
// removed.
class RowStore {
 public:
  using Tree = absl::btree_map<IndexKey, Cell*, IndexOrder>;
  using const_iterator = Tree::const_iterator;

  RowStore() = default;
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;
  ~RowStore() { Clear(); }

  // Before the first row: the number of cells per row.
  void SetWidth(size_t width) { width_ = width; }
  size_t width() const { return width_; }

  bool empty() const { return tree_.empty(); }
  const_iterator begin() const { return tree_.begin(); }
  const_iterator end() const { return tree_.end(); }

  // The first row whose index is not below key.
  const_iterator LowerBound(IdSpan key) const {
    if (cursorValid_) {
      if (IsLowerBound(cursor_, key)) return cursor_;
      if (cursor_ != tree_.end()) {
        const_iterator next = std::next(cursor_);
        if (IsLowerBound(next, key)) return cursor_ = next;
      }
    }
    cursor_ = tree_.lower_bound(key);
    cursorValid_ = true;
    return cursor_;
  }
  // The first row whose index is above key.
  const_iterator UpperBound(IdSpan key) const {
    const_iterator it = LowerBound(key);
    if (it != tree_.end() && CompareIds(it->first.span(), key) == 0) ++it;
    return it;
  }
  // The cells of the row with this index, or null.
  Cell* Find(IdSpan key) const {
    const_iterator it = LowerBound(key);
    if (it == tree_.end() || CompareIds(it->first.span(), key) != 0) return nullptr;
    return it->second;
  }
  // Makes the row at `it` the cursor (get-next found it; gets of its columns follow).
  void Remember(const_iterator it) const {
    cursor_ = it;
    cursorValid_ = true;
  }

  // Adds a row with this index, which must be absent, its cells copied from `cells`. Returns
  // its cells. Throws std::bad_alloc, adding nothing, when memory runs out.
  Cell* Insert(IdSpan key, const Cell* cells) {
    Cell* row = Allocate();
    size_t made = 0;
    try {
      for (; made < width_; ++made) new (row + made) Cell(cells[made]);
      const_iterator hint = LowerBound(key);
      cursor_ = tree_.emplace_hint(hint, IndexKey(key), row);
    } catch (...) {
      cursorValid_ = false;
      Release(row, made);
      throw;
    }
    return row;
  }
  // Removes the row at `it`; returns the row after it.
  const_iterator Erase(const_iterator it) {
    Cell* row = it->second;
    cursor_ = tree_.erase(it);
    cursorValid_ = true;
    Release(row, width_);
    return cursor_;
  }
  void Clear() {
    for (auto& entry : tree_) {
      for (size_t i = 0; i < width_; ++i) entry.second[i].~Cell();
    }
    tree_.clear();
    cursorValid_ = false;
    chunks_.clear();
    chunkRows_ = 0;
    unused_ = 0;
    free_ = nullptr;
  }

 private:
  // Raw room for one cell; a row's cells are constructed in place while the row exists.
  struct alignas(Cell) CellRoom {
    unsigned char bytes[sizeof(Cell)];
  };
  static_assert(sizeof(CellRoom) >= sizeof(void*), "a free row holds the link to the next");

  // Whether `it` is the lower bound of key: not below it, and the row before it below it.
  bool IsLowerBound(const_iterator it, IdSpan key) const {
    if (it != tree_.end() && CompareIds(it->first.span(), key) < 0) return false;
    return it == tree_.begin() || CompareIds(std::prev(it)->first.span(), key) < 0;
  }

  // Room for one row's cells: a released row's, or the next in the newest chunk. Chunks double
  // from a few rows up to kMaxChunkRows, so a small table stays small.
  Cell* Allocate() {
    if (free_ != nullptr) {
      CellRoom* row = free_;
      std::memcpy(&free_, row->bytes, sizeof(free_));
      return reinterpret_cast<Cell*>(row);
    }
    if (unused_ == 0) {
      chunkRows_ = chunkRows_ == 0 ? kFirstChunkRows : std::min(chunkRows_ * 2, kMaxChunkRows);
      chunks_.emplace_back(new CellRoom[chunkRows_ * width_]);
      unused_ = chunkRows_;
    }
    CellRoom* row = chunks_.back().get() + (chunkRows_ - unused_) * width_;
    --unused_;
    return reinterpret_cast<Cell*>(row);
  }
  // Destroys the first `made` cells of a row and keeps its room for the next row.
  void Release(Cell* row, size_t made) {
    for (size_t i = 0; i < made; ++i) row[i].~Cell();
    CellRoom* room = reinterpret_cast<CellRoom*>(row);
    std::memcpy(room->bytes, &free_, sizeof(free_));
    free_ = room;
  }

  static constexpr size_t kFirstChunkRows = 4;
  static constexpr size_t kMaxChunkRows = 4096;

  Tree tree_;
  size_t width_ = 0;
  mutable const_iterator cursor_;
  mutable bool cursorValid_ = false;
  std::vector<std::unique_ptr<CellRoom[]>> chunks_;
  size_t chunkRows_ = 0;      // rows in the newest chunk
  size_t unused_ = 0;         // rows of the newest chunk never handed out
  CellRoom* free_ = nullptr;  // released rows, linked through their first bytes
};

}  // namespace memory_mib_internal
#pragma GCC visibility pop
}  // namespace kxrt

#endif  // KXRT_ROW_STORE_H_
