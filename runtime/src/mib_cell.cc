/*
 * Stores one MIB value as a cell: payloads of up to 8 bytes sit inline, longer ones in a heap
 * block the cell frees when destroyed or replaced. Copies go through SetBytes, and moves hand over
 * the heap pointer. CellFromValue and CellToValue choose integer or bytes by type tag, keeping an
 * OBJECT IDENTIFIER as its raw uint32 sub-identifiers.
 */
#include "mib_cell.h"

#include <cstring>
#include <new>
#include <utility>

namespace kxrt {

// The unset mark shares the size word, so a cell stays 16 bytes (docs/mib.md).
static_assert(sizeof(Cell) == 16, "a cell is 16 bytes");

Cell::Cell(const Cell& other) : integer_(other.integer_), size_(0), unset_(0) {
  if (!SetBytes(other.data(), other.size_)) throw std::bad_alloc();
  // Set after SetBytes, which always clears the mark, so a copy of an unset cell stays unset.
  unset_ = other.unset_;
}

Cell::Cell(Cell&& other) noexcept
    : integer_(other.integer_), size_(other.size_), unset_(other.unset_) {
  if (size_ > kInline) {
    heap_ = other.heap_;
    // Zeroing the source's size makes its destructor skip the block this cell now owns.
    other.size_ = 0;
  } else if (size_ > 0) {
    std::memcpy(inline_, other.inline_, size_);
  }
}

Cell& Cell::operator=(const Cell& other) {
  if (this != &other) {
    // SetBytes runs first so that on failure the integer and the mark are left untouched too.
    if (!SetBytes(other.data(), other.size_)) throw std::bad_alloc();
    integer_ = other.integer_;
    unset_ = other.unset_;
  }
  return *this;
}

Cell& Cell::operator=(Cell&& other) noexcept {
  if (this != &other) {
    this->~Cell();
    new (this) Cell(std::move(other));
  }
  return *this;
}

Cell::~Cell() {
  if (size_ > kInline) delete[] heap_;
}

bool Cell::BytesEqual(const void* bytes, uint32_t size) const {
  return size == size_ && (size == 0 || std::memcmp(data(), bytes, size) == 0);
}

bool Cell::SetBytes(const void* bytes, uint32_t size) {
  if (size > kMaxBytes) return false;
  if (size <= kInline) {
    unsigned char copy[kInline];
    if (size > 0) std::memcpy(copy, bytes, size);  // bytes may point into this cell
    // The old block is freed only after the bytes are safe in copy.
    if (size_ > kInline) delete[] heap_;
    if (size > 0) std::memcpy(inline_, copy, size);
    size_ = size;
    unset_ = 0;
    return true;
  }
  // The new block is filled before the old one is freed, so a source inside the old block is still
  // readable.
  unsigned char* block = new (std::nothrow) unsigned char[size];
  if (block == nullptr) return false;
  std::memcpy(block, bytes, size);
  if (size_ > kInline) delete[] heap_;
  heap_ = block;
  size_ = size;
  unset_ = 0;
  return true;
}

bool TypeHasBytes(int32_t type) {
  return type == KX_ASN_OCTET_STRING || type == KX_ASN_IPADDRESS || type == KX_ASN_OBJECT_ID;
}

bool CellFromValue(int32_t type, const KX_ASN_VALUE_T& value, Cell* cell) {
  if (!TypeHasBytes(type)) {
    cell->set_integer(value.integer);
    return true;
  }
  const void* bytes = value.octets.data;
  uint64_t size = value.octets.length;
  if (type == KX_ASN_OBJECT_ID) {
    bytes = value.oid.ids;
    // Computed in 64 bits: 0x20000000 ids make 0x80000000 bytes, which is above kMaxBytes, so they
    // are refused instead of wrapping.
    size = uint64_t{value.oid.count} * sizeof(uint32_t);
  }
  if (size > Cell::kMaxBytes || (size > 0 && bytes == nullptr)) return false;
  return cell->SetBytes(bytes, static_cast<uint32_t>(size));
}

bool CellToValue(int32_t type, const Cell& cell, KX_ASN_VALUE_T* value) {
  KXAsnValueFree(value);
  if (type == KX_ASN_OBJECT_ID) {
    uint32_t count = cell.size() / sizeof(uint32_t);
    if (!KXObjidRealloc(&value->oid, count)) return false;
    // With count 0, KXObjidRealloc leaves ids null, hence the guard.
    if (count > 0) std::memcpy(value->oid.ids, cell.data(), cell.size());
  } else if (TypeHasBytes(type)) {
    if (!KXOctetStringSetN(&value->octets, cell.data(), cell.size())) return false;
  } else {
    value->integer = cell.integer();
  }
  value->type = type;
  return true;
}

}  // namespace kxrt
