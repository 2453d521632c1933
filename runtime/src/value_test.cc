/*
 * Exercises the host value types directly: setting octet strings, reusing their buffers and
 * copying them out as text, deep copies of ASN values and varbinds, releasing varbind values,
 * resetting their type, and resizing varbind lists. Each test initialises, checks the visible
 * fields and frees, so a missing release shows up under leak checking.
 */
#include <string>

#include <gtest/gtest.h>

#include "korvax/kx_host.h"

namespace {

TEST(OctetString, HoldsAnyBytesAndCopiesOutAsText) {
  KX_OCTET_STRING_T os;
  KXOctetStringInit(&os);
  // Three bytes with a NUL in the middle: SetN keeps bytes past a zero.
  ASSERT_EQ(KXOctetStringSetN(&os, "a\0b", 3), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(os.data), os.length), std::string("a\0b", 3));
  ASSERT_EQ(KXOctetStringSet(&os, "hello"), 1);
  char buf[4];
  // With four bytes of room, "hello" is cut to "hel" plus its terminator, and 3 is returned.
  EXPECT_EQ(KXOctetStringToCStr(&os, buf, sizeof buf), 3u);
  EXPECT_STREQ(buf, "hel");
  // Setting the empty text drops the buffer entirely: length 0 and data null.
  ASSERT_EQ(KXOctetStringSet(&os, ""), 1);
  EXPECT_EQ(os.length, 0u);
  EXPECT_EQ(os.data, nullptr);
  KXOctetStringFree(&os);
  // The second free must be harmless on an already freed string.
  KXOctetStringFree(&os);
}

// A text no longer than the one held is written into its buffer; the bytes may come from it.
TEST(OctetString, SetAgainReusesTheBufferWhenTheTextFits) {
  // sameBuffer says whether the data pointer must survive the second set. "abc" to "wxyz" grows,
  // "abc" to "" drops the buffer, and "" had no buffer to reuse.
  struct Case {
    std::string before, after;
    bool sameBuffer;
  } cases[] = {
      {"abcdef", "xyz", true}, {"abc", "xyz", true}, {"abc", "wxyz", false},
      {"abc", "", false},      {"", "a", false},     {"a\0b", std::string("\0", 1), true},
  };
  for (const Case& c : cases) {
    KX_OCTET_STRING_T os;
    KXOctetStringInit(&os);
    ASSERT_EQ(KXOctetStringSetN(&os, c.before.data(), c.before.size()), 1);
    const unsigned char* old = os.data;
    ASSERT_EQ(KXOctetStringSetN(&os, c.after.data(), c.after.size()), 1);
    EXPECT_EQ(
        os.length == 0 ? std::string() : std::string(reinterpret_cast<char*>(os.data), os.length),
        c.after);
    EXPECT_EQ(os.data != nullptr && os.data == old, c.sameBuffer) << c.before << " -> " << c.after;
    if (c.after.empty()) {
      EXPECT_EQ(os.data, nullptr);
    }
    KXOctetStringFree(&os);
  }
  // From its own bytes: the tail of the text becomes the text.
  KX_OCTET_STRING_T os;
  KXOctetStringInit(&os);
  ASSERT_EQ(KXOctetStringSet(&os, "hello world"), 1);
  // The source lies inside the destination's own buffer: bytes 6 to 10 of "hello world" must
  // become the whole text.
  ASSERT_EQ(KXOctetStringSetN(&os, os.data + 6, 5), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(os.data), os.length), "world");
  KXOctetStringFree(&os);
}

TEST(AsnValue, CopyIsDeepAndReleasesThePreviousPayload) {
  KX_ASN_VALUE_T a, b;
  KXAsnValueInit(&a);
  KXAsnValueInit(&b);
  a.type = KX_ASN_OCTET_STRING;
  ASSERT_EQ(KXOctetStringSet(&a.octets, "abc"), 1);
  b.type = KX_ASN_OBJECT_ID;
  ASSERT_EQ(KXObjidSetStr(&b.oid, "1.2.3"), 1);
  // b held the identifier 1.2.3. After the copy its count must be 0, and a later write into a's
  // bytes must not show in b.
  ASSERT_EQ(KXAsnValueCopy(&b, &a), 1);
  EXPECT_EQ(b.type, KX_ASN_OCTET_STRING);
  EXPECT_EQ(b.oid.count, 0u);
  a.octets.data[0] = 'z';
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.octets.data), b.octets.length), "abc");
  KXAsnValueFree(&a);
  KXAsnValueFree(&b);
  // Freeing also resets the type to KX_ASN_NULL.
  EXPECT_EQ(b.type, KX_ASN_NULL);
}

TEST(VarBind, FreeValueKeepsTheNameAndSetTypeZeroes) {
  KX_VARBIND_T vb;
  KXVarBindInit(&vb);
  EXPECT_EQ(vb.value.type, KX_ASN_NULL);
  ASSERT_EQ(KXObjidSetStr(&vb.name, "1.3.6"), 1);
  vb.value.type = KX_ASN_OCTET_STRING;
  ASSERT_EQ(KXOctetStringSet(&vb.value.octets, "x"), 1);
  // Only the value is released: octets emptied, type back to null, the three-id name kept.
  KXVarBindFreeValue(&vb);
  EXPECT_EQ(vb.value.type, KX_ASN_NULL);
  EXPECT_EQ(vb.value.octets.length, 0u);
  EXPECT_EQ(vb.name.count, 3u);

  vb.value.integer = 17;
  // Setting the type zeroes the leftover integer 17.
  KXVarBindSetType(&vb, KX_ASN_INTEGER);
  EXPECT_EQ(vb.value.type, KX_ASN_INTEGER);
  EXPECT_EQ(vb.value.integer, 0);
  EXPECT_EQ(vb.name.count, 3u);

  KX_VARBIND_T copy;
  KXVarBindInit(&copy);
  vb.value.integer = -5;
  ASSERT_EQ(KXVarBindCopy(&copy, &vb), 1);
  // Changing the source name after the copy leaves the copy's first id at 1, so names are copied
  // deeply.
  vb.name.ids[0] = 99;
  EXPECT_EQ(copy.name.ids[0], 1u);
  EXPECT_EQ(copy.value.integer, -5);
  KXVarBindFree(&vb);
  KXVarBindFree(&copy);
  EXPECT_EQ(vb.name.count, 0u);
  EXPECT_EQ(vb.value.type, KX_ASN_NULL);
}

TEST(VarBindList, ReallocKeepsInitialisesAndFrees) {
  KX_VARBIND_LIST_T list;
  KXVarBindListInit(&list);
  ASSERT_EQ(KXVarBindListRealloc(&list, 2), 1);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.items[1].value.type, KX_ASN_NULL);
  ASSERT_EQ(KXObjidSetStr(&list.items[0].name, "1.1"), 1);
  ASSERT_EQ(KXObjidSetStr(&list.items[1].name, "2.2"), 1);
  // Growing to 40 keeps the names 1.1 and 2.2 and adds empty items.
  ASSERT_EQ(KXVarBindListRealloc(&list, 40), 1);
  EXPECT_EQ(list.items[0].name.ids[1], 1u);
  EXPECT_EQ(list.items[1].name.ids[1], 2u);
  EXPECT_EQ(list.items[39].name.count, 0u);
  // Shrinking to one item must release item 1's name.
  ASSERT_EQ(KXVarBindListRealloc(&list, 1), 1);  // frees item 1 (leak-checked under ASan)
  EXPECT_EQ(list.count, 1u);
  EXPECT_EQ(list.items[0].name.ids[0], 1u);
  KXVarBindListFree(&list);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.items, nullptr);
  // A second free of the emptied list must be harmless.
  KXVarBindListFree(&list);
}

}  // namespace
