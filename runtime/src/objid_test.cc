/*
 * Checks the dotted-decimal parser and printer and the copy, resize and prefix-compare helpers for
 * object identifier records, including that failures leave a record empty.
 */
#include <string>

#include <gtest/gtest.h>

#include "korvax/kx_host.h"

namespace {

std::string ToStr(const KX_OBJID_T& oid) {
  char buf[256];
  KXObjidToStr(&oid, buf, sizeof buf);
  return buf;
}

TEST(ObjidSetStr, AcceptsDottedDecimal) {
  struct Case {
    const char* text;
    const char* dotted;
  } cases[] = {
      {"1.3.6.1", "1.3.6.1"},           {".1.3.6.1", "1.3.6.1"}, {"0", "0"},
      {"4294967295.0", "4294967295.0"}, {"007.1", "7.1"},
  };
  // The cases cover a leading dot, leading zeros (007 prints as 7) and the largest sub-identifier.
  for (const Case& c : cases) {
    KX_OBJID_T oid;
    KXObjidInit(&oid);
    EXPECT_EQ(KXObjidSetStr(&oid, c.text), 1) << c.text;
    EXPECT_EQ(ToStr(oid), c.dotted) << c.text;
    KXObjidFree(&oid);
  }
}

TEST(ObjidSetStr, RefusesMalformedTextAndLeavesOidEmpty) {
  const char* bad[] = {
      "",     ".",  "1..2", "1.2.", "..1",   "1.a", "-1",         "+1",
      "1 .2", " 1", "1.2 ", "0x10", "1.2.x", "1,2", "4294967296", "1.99999999999999999999"};
  // 4294967296 and the long all-nines component overflow 32 bits and are caught digit by digit.
  for (const char* text : bad) {
    KX_OBJID_T oid;
    KXObjidInit(&oid);
    // A prior value shows that a failed parse also frees what the record held.
    ASSERT_EQ(KXObjidSetStr(&oid, "9.9"), 1);
    EXPECT_EQ(KXObjidSetStr(&oid, text), 0) << '"' << text << '"';
    EXPECT_EQ(oid.count, 0u) << text;
    EXPECT_EQ(oid.ids, nullptr) << text;
    KXObjidFree(&oid);
  }
}

TEST(Objid, CopyIsIndependent) {
  KX_OBJID_T a, b;
  KXObjidInit(&a);
  KXObjidInit(&b);
  ASSERT_EQ(KXObjidSetStr(&a, "1.2.3"), 1);
  ASSERT_EQ(KXObjidSetStr(&b, "7.7.7.7.7"), 1);
  ASSERT_EQ(KXObjidCopy(&b, &a), 1);
  // Changing a after the copy leaves b alone, since b got its own block.
  a.ids[0] = 42;
  EXPECT_EQ(ToStr(b), "1.2.3");
  KX_OBJID_T empty;
  KXObjidInit(&empty);
  // Copying an empty record frees the block of b and leaves it null.
  ASSERT_EQ(KXObjidCopy(&b, &empty), 1);
  EXPECT_EQ(b.count, 0u);
  EXPECT_EQ(b.ids, nullptr);
  KXObjidFree(&a);
  KXObjidFree(&b);
  KXObjidFree(&b);  // freeing twice is harmless
}

TEST(Objid, ReallocKeepsPrefixAndZeroFills) {
  KX_OBJID_T oid;
  KXObjidInit(&oid);
  ASSERT_EQ(KXObjidSetStr(&oid, "5.6"), 1);
  ASSERT_EQ(KXObjidRealloc(&oid, 5), 1);
  EXPECT_EQ(ToStr(oid), "5.6.0.0.0");
  ASSERT_EQ(KXObjidRealloc(&oid, 1), 1);
  EXPECT_EQ(ToStr(oid), "5");
  // Growing after a shrink zero-fills again; the earlier 6 does not come back.
  ASSERT_EQ(KXObjidRealloc(&oid, 3), 1);
  EXPECT_EQ(ToStr(oid), "5.0.0");
  ASSERT_EQ(KXObjidRealloc(&oid, 0), 1);
  EXPECT_EQ(oid.ids, nullptr);
  KXObjidFree(&oid);
}

TEST(Objid, CompareNLooksAtTheCommonPrefixOnly) {
  const uint32_t a[] = {1, 3, 6, 1};
  const uint32_t b[] = {1, 3, 7};
  const uint32_t big[] = {1, 4000000000u};
  // Only the two common ids, 1 and 3, are compared, so the lengths do not matter.
  EXPECT_EQ(KXObjidCompareN(a, 2, b, 3), 0);
  EXPECT_EQ(KXObjidCompareN(a, 4, b, 2), 0);
  EXPECT_LT(KXObjidCompareN(a, 4, b, 3), 0);
  EXPECT_GT(KXObjidCompareN(b, 3, a, 4), 0);
  // Sub-identifiers compare unsigned.
  EXPECT_LT(KXObjidCompareN(a, 2, big, 2), 0);
  EXPECT_EQ(KXObjidCompareN(a, 0, b, 3), 0);
}

TEST(Objid, ToStrBehavesLikeSnprintf) {
  KX_OBJID_T oid;
  KXObjidInit(&oid);
  ASSERT_EQ(KXObjidSetStr(&oid, "1.23.456"), 1);
  char buf[6] = "xxxxx";
  // 1.23.456 is 8 characters; six bytes hold "1.23." and the NUL, and the full length is returned,
  // as with snprintf.
  EXPECT_EQ(KXObjidToStr(&oid, buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "1.23.");
  EXPECT_EQ(KXObjidToStr(&oid, nullptr, 0), 8);
  char one[1] = {'x'};
  // Size 1 leaves room only for the terminating NUL.
  EXPECT_EQ(KXObjidToStr(&oid, one, 1), 8);
  EXPECT_EQ(one[0], '\0');
  KXObjidFree(&oid);
  char empty[4] = "xyz";
  // A freed record has no ids, which gives an empty string and 0.
  EXPECT_EQ(KXObjidToStr(&oid, empty, sizeof empty), 0);
  EXPECT_STREQ(empty, "");
}

}  // namespace
