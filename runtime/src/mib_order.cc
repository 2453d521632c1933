/*
 * Owns an index key's sub-identifiers: count_ selects whether inline_ (up to four) or heap_ is
 * live, and only a heap key frees. Moves hand over the block and zero the source's count; move
 * assignment destroys, then reconstructs in place.
 */
#include "mib_order.h"

#include <cstring>
#include <new>
#include <utility>

namespace kxrt {

IndexKey::IndexKey(IdSpan ids) : count_(static_cast<uint32_t>(ids.count)) {
  uint32_t* target = inline_;
  if (count_ > kInline) {
    heap_ = new uint32_t[count_];
    target = heap_;
  }
  if (count_ > 0) std::memcpy(target, ids.ids, sizeof(uint32_t) * count_);
}

IndexKey::IndexKey(IndexKey&& other) noexcept : count_(other.count_) {
  if (count_ > kInline) {
    heap_ = other.heap_;
  } else {
    std::memcpy(inline_, other.inline_, sizeof(uint32_t) * count_);
  }
  other.count_ = 0;  // the moved-from key is empty and no longer owns a block
}

IndexKey& IndexKey::operator=(IndexKey&& other) noexcept {
  if (this != &other) {
    this->~IndexKey();
    new (this) IndexKey(std::move(other));
  }
  return *this;
}

IndexKey::~IndexKey() {
  if (count_ > kInline) delete[] heap_;
}

}  // namespace kxrt
