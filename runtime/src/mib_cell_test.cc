/*
 * Exercises cells and index keys: payloads across the inline and heap boundary through copies and
 * moves, the unset mark, SetBytes reading from its own payload, round trips through host values
 * for each value kind, and identifier order with IndexKey ownership across every move pairing.
 */
#include "mib_cell.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mib_order.h"

namespace kxrt {
namespace {

// Builds the string with an explicit size, so empty payloads and payloads containing NUL compare
// exactly.
std::string Bytes(const Cell& cell) {
  return std::string(reinterpret_cast<const char*>(cell.data()), cell.size());
}

TEST(Cell, KeepsShortAndLongPayloadsThroughCopiesAndMoves) {
  // Sizes 0, 3, 8 (the largest inline), 9 (the smallest on the heap) and 300 drive every branch of
  // SetBytes and of the moves.
  for (const std::string& text : {std::string(), std::string("New"), std::string(8, 'a'),
                                  std::string(9, 'b'), std::string(300, 'c')}) {
    SCOPED_TRACE(text.size());
    Cell cell;
    ASSERT_TRUE(cell.SetBytes(text.data(), static_cast<uint32_t>(text.size())));
    Cell copy(cell);
    Cell moved(std::move(cell));
    EXPECT_EQ(Bytes(copy), text);
    EXPECT_EQ(Bytes(moved), text);
    Cell assigned;
    // A 27-byte heap payload, so the copy assignment below must replace a block rather than fill
    // empty room.
    ASSERT_TRUE(assigned.SetBytes("something longer than eight", 27));
    assigned = copy;
    EXPECT_EQ(Bytes(assigned), text);
    assigned = std::move(moved);
    EXPECT_EQ(Bytes(assigned), text);
    EXPECT_TRUE(assigned.BytesEqual(text.data(), static_cast<uint32_t>(text.size())));
  }
}

TEST(Cell, TheUnsetMarkTravelsWithTheCellUntilAValueIsStored) {
  Cell unset = Cell::Unset();
  EXPECT_TRUE(unset.unset());
  EXPECT_FALSE(Cell().unset());
  Cell copy(unset);
  Cell assigned;
  // Copy assignment must bring the mark along even though SetBytes clears it.
  assigned = copy;
  Cell moved(std::move(copy));
  EXPECT_TRUE(assigned.unset());
  EXPECT_TRUE(moved.unset());
  moved.set_integer(0);
  EXPECT_FALSE(moved.unset());
  ASSERT_TRUE(assigned.SetBytes("", 0));  // an empty value is still a value
  EXPECT_FALSE(assigned.unset());
  // A payload too large for the size word is refused; the cell stays as it was.
  Cell big = Cell::Unset();
  // kMaxBytes + 1 is refused by the first check, so the one-byte source is never read.
  EXPECT_FALSE(big.SetBytes("x", Cell::kMaxBytes + 1u));
  EXPECT_TRUE(big.unset());
}

TEST(Cell, SetBytesMayReadFromItsOwnPayload) {
  Cell cell;
  ASSERT_TRUE(cell.SetBytes("0123456789abcdef", 16));
  // Reads 6 bytes from the heap block that this same call frees when it switches to inline
  // storage.
  ASSERT_TRUE(cell.SetBytes(cell.data() + 10, 6));
  EXPECT_EQ(Bytes(cell), "abcdef");
  // Inline to inline with overlapping ranges; the stack copy in SetBytes keeps source and target
  // apart.
  ASSERT_TRUE(cell.SetBytes(cell.data() + 1, 4));
  EXPECT_EQ(Bytes(cell), "bcde");
}

TEST(Cell, RoundTripsEveryValueKind) {
  KX_ASN_VALUE_T in, out;
  KXAsnValueInit(&in);
  KXAsnValueInit(&out);
  struct Case {
    int32_t type;
    char letter;
    const char* text;
  } cases[] = {{KX_ASN_INTEGER, 'i', "-5"},
               {KX_ASN_UNSIGNED, 'u', "4294967295"},
               {KX_ASN_OCTET_STRING, 's', "hello, world"},
               {KX_ASN_IPADDRESS, 'a', "10.1.2.3"},
               {KX_ASN_OBJECT_ID, 'o', "1.3.6.1.4.1.4294967295"}};
  // The OID case has seven sub-identifiers, 28 bytes, so it goes through a heap block.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_NE(KXAsnValueScan(c.letter, c.text, &in), 0);
    Cell cell;
    ASSERT_TRUE(CellFromValue(c.type, in, &cell));
    ASSERT_TRUE(CellToValue(c.type, cell, &out));
    char a[128], b[128];
    KXAsnValueSprint(&in, a, sizeof a);
    KXAsnValueSprint(&out, b, sizeof b);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(out.type, c.type);
  }
  KXAsnValueFree(&in);
  KXAsnValueFree(&out);
}

TEST(IdOrder, ProperPrefixesSortFirstAndKeysCompareWithSpans) {
  std::vector<uint32_t> a = {1, 3, 6}, b = {1, 3, 6, 0}, c = {1, 3, 7}, big = {1, 4294967295u};
  EXPECT_LT(CompareIds(a, b), 0);
  EXPECT_LT(CompareIds(b, c), 0);
  // The second id of big exceeds that of c, so big sorts after c although it is shorter.
  EXPECT_GT(CompareIds(big, c), 0);
  EXPECT_EQ(CompareIds(a, a), 0);
  EXPECT_TRUE(IdSpan(b).StartsWith(a));
  EXPECT_FALSE(IdSpan(a).StartsWith(b));

  std::vector<uint32_t> deep = {1, 2, 3, 4, 5, 6};  // longer than a key holds inline
  // Three ids fit inline; six take a heap block.
  IndexKey inlineKey(a), heapKey(deep);
  IndexKey movedHeap(std::move(heapKey));
  IndexKey copiedHeap(movedHeap);
  EXPECT_EQ(CompareIds(movedHeap.span(), deep), 0);
  EXPECT_EQ(CompareIds(copiedHeap.span(), deep), 0);
  EXPECT_EQ(CompareIds(inlineKey.span(), a), 0);
  IdLess less;
  EXPECT_TRUE(less(inlineKey, IdSpan(c)));
  EXPECT_TRUE(less(IdSpan(deep), inlineKey));

  // The row index moves keys between its nodes: every pairing of inline and heap keys, and a
  // moved-from key that is assigned again, own exactly one block each (the sanitizer build
  // reports a leak or a double free).
  IndexKey target(a);
  target = IndexKey(deep);  // inline <- heap
  EXPECT_EQ(CompareIds(target.span(), deep), 0);
  target = IndexKey(c);  // heap <- inline
  EXPECT_EQ(CompareIds(target.span(), c), 0);
  IndexKey other(deep);
  target = IndexKey(deep);
  // Assignment frees the block target owns before taking the one from other.
  target = std::move(other);  // heap <- heap
  EXPECT_EQ(CompareIds(target.span(), deep), 0);
  EXPECT_EQ(other.span().count, 0u);
  // A moved-from key owns nothing, so destroying it inside the assignment frees nothing.
  other = std::move(target);
  EXPECT_EQ(CompareIds(other.span(), deep), 0);
}

}  // namespace
}  // namespace kxrt
