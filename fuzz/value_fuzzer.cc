// Values and words: scanned text printed as script text in every mode must split into exactly
// one console word that reads back as the same value; any bytes as an OCTET STRING likewise;
// and any line's words, quoted again, must split back into the same words.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "korvax/kx_host.h"
#include "kxrt/cipher.h"
#include "kxrt/words.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  fprintf(stderr, "%s: '%s'\n", what, detail.c_str());
  abort();
}

char LetterFor(int32_t type) {
  switch (type) {
    case KX_ASN_INTEGER:
      return 'i';
    case KX_ASN_OCTET_STRING:
      return 's';
    case KX_ASN_OBJECT_ID:
      return 'o';
    case KX_ASN_IPADDRESS:
      return 'a';
    case KX_ASN_UNSIGNED:
      return 'u';
    case KX_ASN_TIMETICKS:
      return 't';
  }
  return 0;
}

bool SameValue(const KX_ASN_VALUE_T& a, const KX_ASN_VALUE_T& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case KX_ASN_OCTET_STRING:
    case KX_ASN_IPADDRESS:
      return a.octets.length == b.octets.length &&
             (a.octets.length == 0 || memcmp(a.octets.data, b.octets.data, a.octets.length) == 0);
    case KX_ASN_OBJECT_ID:
      return a.oid.count == b.oid.count &&
             (a.oid.count == 0 ||
              memcmp(a.oid.ids, b.oid.ids, a.oid.count * sizeof(uint32_t)) == 0);
    default:
      return a.integer == b.integer;
  }
}

// Prints value in mode, splits the text into words and reads the one word back.
void RoundTrip(const KX_ASN_VALUE_T& value, int mode) {
  std::vector<char> buffer(64);
  int needed = KXAsnValueSprintX(&value, buffer.data(), buffer.size(), mode);
  if (needed < 0) return;  // the mode cannot carry this value
  if (static_cast<size_t>(needed) >= buffer.size()) {
    buffer.resize(static_cast<size_t>(needed) + 1);
    if (KXAsnValueSprintX(&value, buffer.data(), buffer.size(), mode) != needed) {
      Fail("the length changed between two prints", std::to_string(mode));
    }
  }
  const std::string text(buffer.data(), static_cast<size_t>(needed));
  std::vector<std::string> words;
  std::string error;
  if (!kxrt::SplitWords(text, &words, &error) || words.size() != 1) {
    Fail("script text is not one word", text);
  }
  std::string clear = words[0];
  char letter = LetterFor(value.type);
  if (value.type == KX_ASN_COUNTER) letter = 'u';
  if (mode == 5) letter = 'x';
  if (mode == 7) letter = 'd';
  if (mode == 3) {
    std::vector<char> plain(words[0].size() + 64);
    const int n =
        KXPasswordDecrypt(words[0].c_str(), -1, plain.data(), static_cast<int>(plain.size()));
    if (n < 0) Fail("cipher text does not decipher", text);
    clear.assign(plain.data(), static_cast<size_t>(n));
  }
  KX_ASN_VALUE_T back;
  KXAsnValueInit(&back);
  if (letter == 0 || !KXAsnValueScan(letter, clear.c_str(), &back)) {
    Fail("script text does not scan back", text);
  }
  KX_ASN_VALUE_T expected;
  KXAsnValueInit(&expected);
  KXAsnValueCopy(&expected, &value);
  if (expected.type == KX_ASN_COUNTER) expected.type = KX_ASN_UNSIGNED;
  if (!SameValue(expected, back)) Fail("script text reads back as another value", text);
  KXAsnValueFree(&expected);
  KXAsnValueFree(&back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    kxrt::SetCipherKey(std::string(32, 'k'));
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  // The first byte chooses the scan letter: itself when it is one, so that seeds read plainly.
  static const char kLetters[] = "ixdsoaut";
  const char first = static_cast<char>(data[0]);
  const char letter =
      first != '\0' && strchr(kLetters, first) != nullptr ? first : kLetters[data[0] % 8];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // Scanned text, up to its first NUL as the scan sees it.
  KX_ASN_VALUE_T value;
  KXAsnValueInit(&value);
  if (KXAsnValueScan(letter, bytes.c_str(), &value)) {
    for (int mode : {1, 3, 5, 7}) RoundTrip(value, mode);
  }
  KXAsnValueFree(&value);

  // Any bytes, NUL included, as a string value.
  KXAsnValueInit(&value);
  value.type = KX_ASN_OCTET_STRING;
  KXOctetStringSetN(&value.octets, bytes.data(), bytes.size());
  for (int mode : {1, 3, 5, 7}) RoundTrip(value, mode);
  KXAsnValueFree(&value);

  // Words: any line that splits gives words that quote and split back to themselves. Lines
  // holding NUL never reach the splitter (the console refuses them first).
  if (bytes.find('\0') != std::string::npos) return 0;
  std::vector<std::string> words;
  std::string error;
  if (kxrt::SplitWords(bytes, &words, &error)) {
    std::string line;
    for (const std::string& word : words) {
      if (word.find('\0') != std::string::npos) Fail("a word holds NUL", word);
      if (!line.empty()) line += ' ';
      line += kxrt::QuoteWord(word);
    }
    std::vector<std::string> again;
    if (!kxrt::SplitWords(line, &again, &error) || again != words) {
      Fail("quoted words do not split back", line);
    }
  } else if (error.empty() || error.find('\n') != std::string::npos) {
    Fail("the reason is not one line", error);
  }
  return 0;
}
