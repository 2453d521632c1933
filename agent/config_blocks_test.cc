/*
 * Checks that SplitBlocks cuts a saved configuration into one block per top-level row, naming each
 * block and giving its 1-based first line, and that it refuses malformed text with the offending
 * line's number and reason. It also checks that SameBlock compares enciphered values by their
 * clear text. The fixture parses the built-in definitions before each split test. The cipher test
 * sets a global key and clears it again at its end.
 */
#include "config_blocks.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "kxrt/cipher.h"

namespace kxagent {
namespace {

// Each test gets defs_ parsed from the built-in definitions text; a parse failure stops the test
// with the parser's message.
class ConfigBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ParseDefinitions(BuiltinDefinitionsText(), "built-in", &defs_, &error)) << error;
  }
  Definitions defs_;
};

// The lines "config save" writes for the built-in tables (one row of each kind, a tunnel with
// a peer and a subnet).
const char kSaved[] =
    "user reset\n"
    "user name=alice\n"
    "user level=admin\n"
    "user create index=1 owner=console\n"
    "user reset\n"
    "\n"
    "vpn reset\n"
    "vpn name=branch\n"
    "peer address=192.0.2.1\n"
    "subnet prefix=10.1.0.0\n"
    "subnet store index=1\n"
    "peer store index=1\n"
    "vpn createAndWait index=4 owner=\"\"\n"
    "vpn reset\n"
    "\n"
    "system contact=ops\n"
    "system verbosity=notice\n"
    "\n"
    "host index=1\n"
    "host hostname=a\n"
    "host index=7\n"
    "host hostname=b\n"
    "\n";

TEST_F(ConfigBlocksTest, ARowIsItsLinesWithItsChildRows) {
  const std::string text = kSaved;
  std::vector<ConfigBlock> blocks;
  std::string error;
  ASSERT_TRUE(SplitBlocks(text, defs_, &blocks, &error)) << error;
  std::vector<std::string> keys;
  for (const ConfigBlock& b : blocks) keys.push_back(b.Key() + "@" + std::to_string(b.firstLine));
  EXPECT_EQ(keys, (std::vector<std::string>{"user index=1@1", "vpn index=4@7", "system@16",
                                            "host index=1@19", "host index=7@21"}));
  // The vpn block runs from its first "vpn reset" to its closing "vpn reset" and takes the peer
  // and subnet lines as its own; the + 1 keeps that closing line feed and leaves out the blank
  // line.
  EXPECT_EQ(blocks[1].text, text.substr(text.find("vpn reset"),
                                        text.find("\n\nsystem") + 1 - text.find("vpn reset")));
  // An indexed row ends where the next "host index=" line begins, with no blank line needed
  // between the two rows.
  EXPECT_EQ(blocks[3].text, "host index=1\nhost hostname=a\n");
  EXPECT_EQ(blocks[4].text, "host index=7\nhost hostname=b\n");
}

TEST_F(ConfigBlocksTest, WhatIsNotASavedConfigurationIsRefusedWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each case pairs a text with the exact one-line error it must give, as "LINE: reason";
  // index=1001 is refused like a missing index.
  const Case cases[] = {
      {"user reset\nconfig save\n",
       "2: \"config\" is not a table's command (a saved configuration holds only those)"},
      {"peer address=192.0.2.1\n", "1: a line of the child table peer outside any row"},
      {"user name=a\n", "1: a row of user begins with \"user reset\""},
      {"user reset\nuser name=a\n", "1: the row of user that begins here has no closing lines"},
      {"user reset\nuser create owner=x\n",
       "2: the create line of a row of user has no valid index="},
      {"user reset\nuser create index=1001\n",
       "2: the create line of a row of user has no valid index="},
      {"user reset\nuser create index=1\nuser name=b\n",
       "3: \"user reset\" expected after the row's create line"},
      {"user reset\nvpn reset\n",
       "2: a row of vpn begins inside the unfinished row of user of line 1"},
      {"host hostname=a\n", "1: a row of host begins with \"host index=N\""},
      {"host index=2\nhost index=3\nhost index=2\n",
       "3: host index=2 appears a second time (first at line 1)"},
  };
  // On failure *blocks is unspecified, so only the result and the error text are checked.
  for (const Case& c : cases) {
    std::vector<ConfigBlock> blocks;
    std::string error;
    EXPECT_FALSE(SplitBlocks(c.text, defs_, &blocks, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// The same clear text under another nonce, as another writer (or a re-enciphering) makes it.
std::string EncipherWithRandomNonce(const std::string& key, const std::string& clear) {
  // The buffer holds the nonce first, then the MAC and ciphertext that crypto_secretbox_easy
  // writes after it.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    clear.size());
  // A fresh random nonce on each call makes two calls on the same clear text give different
  // ciphertexts.
  randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                        sealed.data(), reinterpret_cast<const unsigned char*>(key.data()));
  constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::vector<char> text(sodium_base64_ENCODED_LEN(sealed.size(), kVariant));
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), kVariant);
  // sodium_bin2base64 ends the text with a nul, and ENCODED_LEN counts that byte, so the string
  // stops at the encoded text.
  return text.data();
}

TEST(SameBlockTest, EncipheredValuesCompareByTheirClearText) {
  // sodium_init must succeed before randombytes_buf and crypto_secretbox_easy are used.
  ASSERT_GE(sodium_init(), 0);
  const std::string key(32, 'k');
  kxrt::SetCipherKey(key);
  std::string mine;
  ASSERT_TRUE(kxrt::Encrypt("s3cret", &mine));
  const std::string other = EncipherWithRandomNonce(key, "s3cret");
  const std::string different = EncipherWithRandomNonce(key, "s3cret!");
  // The two ciphertexts must differ, or the next EXPECT_TRUE would pass on plain text equality
  // alone.
  ASSERT_NE(mine, other);
  const std::string head = "user reset\nuser name=a\n";
  EXPECT_TRUE(
      SameBlock(head + "user password@=" + mine + "\n", head + "user password@=" + other + "\n"));
  EXPECT_FALSE(SameBlock(head + "user password@=" + mine + "\n",
                         head + "user password@=" + different + "\n"));
  // Another property, a value that cannot be deciphered, a line more or less: different.
  EXPECT_FALSE(
      SameBlock(head + "user password@=" + mine + "\n", head + "user secret@=" + other + "\n"));
  // "AAAA" cannot be deciphered, so these lines compare as written: different texts differ, and
  // equal texts match.
  EXPECT_FALSE(SameBlock("user password@=AAAA\n", "user password@=BBBB\n"));
  EXPECT_TRUE(SameBlock("user password@=AAAA\n", "user password@=AAAA\n"));
  EXPECT_FALSE(SameBlock(head, head + "user level=admin\n"));
  EXPECT_FALSE(SameBlock(head + "user name=b\n", head + "user name=c\n"));
  // The key is global, so it is cleared here to keep it from other tests.
  kxrt::ClearCipherKey();
}

}  // namespace
}  // namespace kxagent
