/*
 * Checks the parsers and the line builder against fixed tables of inputs and expected outputs.
 * Each case runs through the public function and is compared field by field; refused cases must
 * also quote their text in the reason. The line test pins the exact order and spelling handed to
 * net-snmp. The write-path test grows one model step by step to show which change turns
 * HasWritePath on.
 */
#include "access_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxsnmp {
namespace {

TEST(AccessLinesTest, SourcePrefixesAreCanonicalOrRefused) {
  // Each case gives the input, the expected canonical prefix and the expected family; the table
  // covers host bits, lengths out of range, short dotted forms, names and the empty string.
  struct Case {
    const char* text;
    const char* canonical;  // null: refused
    bool ipv6;
  } cases[] = {
      {"192.0.2.0/24", "192.0.2.0/24", false},
      {"10.0.0.1", "10.0.0.1/32", false},
      {"0.0.0.0/0", "0.0.0.0/0", false},
      {"::1/128", "::1/128", true},
      {"2001:DB8:0::/32", "2001:db8::/32", true},
      {"::ffff:192.0.2.0/120", "::ffff:192.0.2.0/120", true},
      {"192.0.2.1/24", nullptr, false},  // host bits set
      {"192.0.2.0/33", nullptr, false},
      {"192.0.2.0/", nullptr, false},
      {"192.0.2.0/-1", nullptr, false},
      {"192.0.2/24", nullptr, false},
      {"localhost", nullptr, false},  // never a name to look up
      {"default", nullptr, false},
      {"2001:db8::/129", nullptr, false},
      {"", nullptr, false},
  };
  // canonical, reason and ipv6 are fresh for every case, so no value from an earlier case can make
  // a check pass.
  for (const Case& c : cases) {
    std::string canonical, reason;
    bool ipv6 = false;
    bool ok = ParseSourcePrefix(c.text, &canonical, &ipv6, &reason);
    // The verdict must match first; the reason is streamed so a failing case shows why the parser
    // decided as it did.
    EXPECT_EQ(ok, c.canonical != nullptr) << c.text << ": " << reason;
    // When the verdicts differ, the failure is already recorded and the canonical form is not
    // compared. A refused case must quote its own text, which also holds for "" ("''").
    if (!ok || c.canonical == nullptr) {
      EXPECT_NE(reason.find(std::string("'") + c.text + "'"), std::string::npos) << reason;
      continue;
    }
    // Compares against the canonical spelling; "2001:DB8:0::/32" must come back lowercase and
    // compressed.
    EXPECT_EQ(canonical, c.canonical);
    EXPECT_EQ(ipv6, c.ipv6) << c.text;
  }
}

// Accepted cases show the normalization: a leading dot dropped, masks lowercased and split into
// bytes, single digits padded. Refused cases cover a missing sign, one component, a non-digit, a
// component of 2^32, and an empty, odd-length, non-hex or 17-byte mask.
TEST(AccessLinesTest, ViewEntriesAndMasks) {
  struct Case {
    const char* text;
    bool ok, included;
    const char* subtree;
    const char* mask;
  } cases[] = {
      {"+1.3.6.1", true, true, "1.3.6.1", ""},
      {"-.1.3.6.1.4.1.99999.2", true, false, "1.3.6.1.4.1.99999.2", ""},
      {"+1.3.6.1.2.1.2.2.1.1/ff:a0", true, true, "1.3.6.1.2.1.2.2.1.1", "ff:a0"},
      {"+1.3.6.1/FFA0", true, true, "1.3.6.1", "ff:a0"},
      {"+1.3.6.1/f.a", true, true, "1.3.6.1", "0f:0a"},
      {"1.3.6.1", false, false, "", ""},
      {"+1", false, false, "", ""},
      {"+1.3.x", false, false, "", ""},
      {"+1.3.4294967296", false, false, "", ""},
      {"+1.3.6.1/", false, false, "", ""},
      {"+1.3.6.1/fff", false, false, "", ""},
      {"+1.3.6.1/gg", false, false, "", ""},
      {"+1.3.6.1/ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff", false, false, "", ""},
  };
  for (const Case& c : cases) {
    SnmpViewEntry entry;
    std::string reason;
    // ASSERT ends the test at the first wrong verdict, so the field checks below never run on an
    // entry that failed to parse.
    ASSERT_EQ(ParseViewEntry(c.text, &entry, &reason), c.ok) << c.text << ": " << reason;
    if (!c.ok) continue;
    EXPECT_EQ(entry.included, c.included) << c.text;
    EXPECT_EQ(entry.subtree, c.subtree);
    EXPECT_EQ(entry.mask, c.mask);
  }
}

// The lines are net-snmp's VACM: a source-limited community gets com2sec lines only for its
// own families; read-only access has the write view "none".
TEST(AccessLinesTest, LinesBindEachCommunityAndUserToItsViewsAndSources) {
  AccessModel model;
  // The view "sys" includes the system subtree and excludes one node under a mask, so the mask
  // must reach its view line.
  model.views = {{"sys", {{true, "1.3.6.1.2.1.1", ""}, {false, "1.3.6.1.2.1.1.9", "ff:80"}}}};
  AccessCommunity limited;
  limited.name = "c-one";
  limited.readView = "sys";
  limited.sources = {"192.0.2.0/24"};
  // c-two has no sources and writes to sys, so it should get both a com2sec and a com2sec6
  // "default" line and keep "all" as its read view.
  AccessCommunity any;
  any.name = "c-two";
  any.writeView = "sys";
  any.sources = {};
  model.communities = {limited, any};
  // The user keeps write unset, so its access line must show "none" as write view even with a read
  // view given.
  SnmpUser user;
  user.name = "ops";
  user.auth = "SHA-256";
  user.priv = "AES";
  user.authPassphrase = "auth-pass";
  user.privPassphrase = "priv-pass";
  user.readView = "sys";
  model.users = {user};
  // The expected order is the engine ID, the "all" view, the defined views, each community by its
  // position-based security name, and then each user.
  EXPECT_EQ(AccessLines(model, "8001"), (std::vector<std::string>{
                                            "exactEngineID 0x8001",
                                            "view all included .1",
                                            "view sys included .1.3.6.1.2.1.1",
                                            "view sys excluded .1.3.6.1.2.1.1.9 ff:80",
                                            "com2sec kxc0 192.0.2.0/24 c-one",
                                            "group gkxc0 v1 kxc0",
                                            "group gkxc0 v2c kxc0",
                                            "access gkxc0 \"\" any noauth exact sys none none",
                                            "com2sec kxc1 default c-two",
                                            "com2sec6 kxc1 default c-two",
                                            "group gkxc1 v1 kxc1",
                                            "group gkxc1 v2c kxc1",
                                            "access gkxc1 \"\" any noauth exact all sys none",
                                            "createUser ops SHA-256 auth-pass AES priv-pass",
                                            "group gkxu0 usm ops",
                                            "access gkxu0 \"\" usm priv exact sys none none",
                                        }));
}

// Grows one model step by step: empty, a reader, a writer whose view is missing, that view with
// its only subtree excluded again at the same node, and finally a second included subtree that
// nothing cancels.
TEST(AccessLinesTest, AWritePathNeedsAWriterWhoseWriteViewHasSomething) {
  AccessModel model;
  EXPECT_FALSE(HasWritePath(model));
  AccessCommunity reader;
  reader.name = "r";
  model.communities = {reader};
  EXPECT_FALSE(HasWritePath(model));
  AccessCommunity writer;
  writer.name = "w";
  writer.writeView = "empty";  // no such view: writes nothing
  model.communities.push_back(writer);
  EXPECT_FALSE(HasWritePath(model));
  // Excluding the same subtree with the same mask cancels the inclusion, so the view still covers
  // nothing.
  model.views = {{"empty", {{true, "1.3.6.1", ""}, {false, "1.3.6.1", ""}}}};
  EXPECT_FALSE(HasWritePath(model));
  model.views[0].entries.push_back({true, "1.3.6.1.4", ""});
  EXPECT_TRUE(HasWritePath(model));

  // For users, only the write flag decides whether the write view is looked at.
  AccessModel users;
  SnmpUser user;
  user.name = "u";
  users.users = {user};  // read-only
  EXPECT_FALSE(HasWritePath(users));
  users.users[0].write = true;  // write view "all"
  EXPECT_TRUE(HasWritePath(users));
}

}  // namespace
}  // namespace kxsnmp
