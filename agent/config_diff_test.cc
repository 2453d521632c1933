#include "config_diff.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "kxrt/cipher.h"

namespace kxagent {
namespace {

class ConfigDiffTest : public ::testing::Test {
 protected:
  void SetUp() override { kxrt::SetCipherKey(std::string(32, 'd')); }
  void TearDown() override { kxrt::ClearCipherKey(); }

  // clear enciphered as the writer does it.
  static std::string Secret(const std::string& clear) {
    std::string text;
    EXPECT_TRUE(kxrt::Encrypt(clear, &text));
    return text;
  }

  // clear enciphered under the same key with a random nonce, as another writer (or a later
  // version of this one) may do it: another ciphertext of the same secret.
  static std::string SecretWithRandomNonce(const std::string& clear) {
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      clear.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    const std::string key(32, 'd');
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                          sealed.data(), reinterpret_cast<const unsigned char*>(key.data()));
    const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::vector<char> text(sodium_base64_ENCODED_LEN(sealed.size(), variant));
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), variant);
    return text.data();
  }

  // A user row as the writer puts it; password is the ciphertext.
  static std::string User(int index, const std::string& name, const std::string& password,
                          const std::string& level = "admin") {
    std::string i = std::to_string(index);
    return "user reset\nuser name=" + name + "\nuser password@=" + password +
           "\nuser level=" + level + "\nuser create index=" + i + " owner=ops\nuser reset\n";
  }

  // A vpn row with one peer row per address.
  static std::string Vpn(int index, const std::vector<std::string>& peers) {
    std::string text = "vpn reset\nvpn name=t" + std::to_string(index) + "\n";
    int row = 0;
    for (const std::string& address : peers) {
      text += "peer address=" + address + "\npeer store index=" + std::to_string(++row) + "\n";
    }
    return text + "vpn create index=" + std::to_string(index) + " owner=ops\nvpn reset\n";
  }
};

TEST_F(ConfigDiffTest, SplitsAtRowBoundariesOfEveryKindOfTable) {
  std::string text = User(1, "a", Secret("p")) + User(3, "b", Secret("q")) + "\n" +
                     Vpn(2, {"10.0.0.1"}) + "\n" +
                     "route index=4\nroute gateway=10.0.0.9\nroute index=7\nroute gateway=x\n\n" +
                     "system contact=me\nsystem location=here\n\n# a comment\n";
  std::vector<std::string> keys;
  for (const RowBlock& block : SplitRowBlocks(text)) keys.push_back(block.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"user index=1", "user index=3", "vpn index=2",
                                      "route index=4", "route index=7", "system", "# a comment"}));
  std::vector<RowBlock> blocks = SplitRowBlocks(text);
  EXPECT_EQ(blocks[2].lines.size(), 6u);  // the child row's lines are the vpn row's
  EXPECT_EQ(blocks[4].lines, (std::vector<std::string>{"route index=7", "route gateway=x"}));

  // A hand edit that cut a status row short still gives one block, to the end.
  blocks = SplitRowBlocks("user reset\nuser name=x\n");
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].key, "user (unfinished row)");
}

// Each kind of change, from the saved text to what a save would write now.
TEST_F(ConfigDiffTest, ShowsEachKindOfChangeAsItsRowsLines) {
  struct Case {
    const char* what;
    std::string before, after, want;
  };
  const std::vector<Case> cases = {
      {"nothing changed", User(1, "a", Secret("p")) + "\n", User(1, "a", Secret("p")) + "\n", ""},
      {"a secret enciphered again with another nonce is no change", User(1, "a", Secret("p")),
       User(1, "a", SecretWithRandomNonce("p")), ""},
      {"row added", User(1, "a", Secret("p")) + "\n",
       User(1, "a", Secret("p")) + User(2, "b", Secret("p")) + "\n",
       "added user index=2:\n+ user reset\n+ user name=b\n+ user password@=<secret>\n"
       "+ user level=admin\n+ user create index=2 owner=ops\n+ user reset\n"},
      {"row removed", User(1, "a", Secret("p")) + User(2, "b", Secret("p")),
       User(2, "b", Secret("p")),
       "removed user index=1:\n- user reset\n- user name=a\n- user password@=<secret>\n"
       "- user level=admin\n- user create index=1 owner=ops\n- user reset\n"},
      {"value changed", User(1, "a", Secret("p")), User(1, "a", Secret("p"), "guest"),
       "changed user index=1:\n- user level=admin\n+ user level=guest\n"},
      {"secret changed", User(1, "a", Secret("old")), User(1, "a", Secret("new")),
       "changed user index=1:\n! user password@=<changed>\n"},
      {"child row added", Vpn(1, {"10.0.0.1"}), Vpn(1, {"10.0.0.1", "10.0.0.2"}),
       "changed vpn index=1:\n+ peer address=10.0.0.2\n+ peer store index=2\n"},
      {"child row changed", Vpn(1, {"10.0.0.1"}), Vpn(1, {"10.0.0.3"}),
       "changed vpn index=1:\n- peer address=10.0.0.1\n+ peer address=10.0.0.3\n"},
      {"a removed row stands where it stood",
       User(1, "a", Secret("p")) + User(2, "b", Secret("p")) + Vpn(1, {}),
       User(1, "a", Secret("p")) + Vpn(1, {}) + User(3, "c", Secret("p")),
       "removed user index=2:\n- user reset\n- user name=b\n- user password@=<secret>\n"
       "- user level=admin\n- user create index=2 owner=ops\n- user reset\n"
       "added user index=3:\n+ user reset\n+ user name=c\n+ user password@=<secret>\n"
       "+ user level=admin\n+ user create index=3 owner=ops\n+ user reset\n"},
      {"scalar group changed", "system contact=me\n\n", "system contact=you\n\n",
       "changed system:\n- system contact=me\n+ system contact=you\n"},
      {"no saved file: everything is added", "", Vpn(1, {}),
       "added vpn index=1:\n+ vpn reset\n+ vpn name=t1\n+ vpn create index=1 owner=ops\n"
       "+ vpn reset\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DiffConfigurations(c.before, c.after), c.want) << c.what;
  }
}

// Neither the clear text nor the ciphertext of a secret ever reaches the output.
TEST_F(ConfigDiffTest, NeverShowsASecret) {
  std::string before = User(1, "a", Secret("hunter2")), after = User(1, "a", Secret("swordfish"));
  std::string diff = DiffConfigurations(before, after) + DiffConfigurations("", after) +
                     DiffConfigurations(before, "");
  for (const std::string& text : {std::string("hunter2"), std::string("swordfish")}) {
    EXPECT_EQ(diff.find(text), std::string::npos) << diff;
  }
  for (const RowBlock& block : SplitRowBlocks(before + after)) {
    std::string cipher = block.lines[2].substr(block.lines[2].find("@=") + 2);
    EXPECT_EQ(diff.find(cipher), std::string::npos) << diff;
  }
  // Without the key the ciphertexts are compared as written: another nonce then shows as a
  // change, still without the text.
  std::string again = User(1, "a", SecretWithRandomNonce("hunter2"));
  kxrt::ClearCipherKey();
  kxrt::SetCipherKey(std::string(32, 'x'));
  EXPECT_EQ(DiffConfigurations(before, again),
            "changed user index=1:\n! user password@=<changed>\n");
}

}  // namespace
}  // namespace kxagent
