// Console words. SplitWords is the one tokenizer of every console line and QuoteWord its exact
// inverse, so anything the runtime prints as a word (values in saved configurations, file
// names) reads back byte for byte.

#include "kxrt/words.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "value_text.h"

namespace kxrt {
namespace {

using value_text::HexDigit;

// Handles the escape whose backslash is at *p (end is the end of the line): writes what it
// stands for at *out, moves *out past it and returns the number of characters it took (the
// backslash included), or 0 for \x00.
size_t TakeEscape(const char* p, const char* end, char** out) {
  if (p + 1 >= end) {  // a backslash that ends the line stands for itself
    *(*out)++ = '\\';
    return 1;
  }
  const char next = p[1];
  switch (next) {
    case '\\':
    case '"':
    case ' ':
      *(*out)++ = next;
      return 2;
    case 'n':
      *(*out)++ = '\n';
      return 2;
    case 'r':
      *(*out)++ = '\r';
      return 2;
    case 't':
      *(*out)++ = '\t';
      return 2;
    case 'x':
      if (p + 3 < end && HexDigit(p[2]) >= 0 && HexDigit(p[3]) >= 0) {
        const int byte = HexDigit(p[2]) << 4 | HexDigit(p[3]);
        if (byte == 0) return 0;
        *(*out)++ = static_cast<char>(byte);
        return 4;
      }
      break;
    default:
      break;
  }
  *(*out)++ = '\\';  // before any other character the backslash stands for itself
  return 1;
}

// A byte that has no meaning of its own to the splitter: it is part of the word.
bool IsPlain(char c) {
  return c != ' ' && c != '\t' && c != '"' && c != '\\';
}

// Bytes that QuoteWord must not leave bare: they would split, group, escape, start a comment,
// read as an assignment, or not survive a terminal.
constexpr bool NeedsQuoting(unsigned char c) {
  return c == ' ' || c == '"' || c == '\\' || c == '#' || c == '=' || c < 0x20 ||
         c == value_text::kDel;
}

}  // namespace

bool SplitWords(std::string_view line, WordBuffer* words, std::string* error) {
  std::vector<const char*>& argv = words->argv_;
  argv.clear();
  // The words never take more room than the line plus one NUL per word: escapes only shorten,
  // and words need at least one character and one blank each, except the last. The buffer is
  // made that large once, so the pointers into it stay valid while it fills.
  const size_t bound = line.size() + line.size() / 2 + 2;
  if (words->bytes_.size() < bound) words->bytes_.resize(bound);
  char* out = words->bytes_.data();
  char* word = nullptr;  // the start of the word in progress; null between words
  bool inQuotes = false;
  const char* p = line.data();
  const char* const end = p + line.size();
  while (p < end) {
    const char c = *p;
    if (IsPlain(c)) {
      if (word == nullptr) word = out;
#if defined(__SSE2__)
      // Sixteen bytes at a time while no blank, quote or backslash is among them. The store
      // may write up to fifteen bytes past the run, which the following bytes overwrite: the
      // words never run ahead of the line (each NUL takes a blank's place, and escapes and
      // quotes only shorten), so out + 16 stays within the line's size of the buffer.
      while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')),
                                      _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))),
                         _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')),
                                      _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chunk);
        const int plain = mask == 0 ? 16 : __builtin_ctz(mask);
        p += plain;
        out += plain;
        if (plain < 16) break;
      }
#endif
      while (p < end && IsPlain(*p)) *out++ = *p++;
    } else if (c == '\\') {
      if (word == nullptr) word = out;
      const size_t taken = TakeEscape(p, end, &out);
      if (taken == 0) {
        if (error != nullptr) *error = "\\x00 is not allowed: a word cannot hold a NUL byte";
        argv.clear();
        return false;
      }
      p += taken;
    } else if (c == '"') {
      if (word == nullptr) word = out;
      inQuotes = !inQuotes;
      ++p;
    } else if (inQuotes) {  // a blank inside quotes
      *out++ = c;
      ++p;
    } else {
      if (word != nullptr) {
        *out++ = '\0';
        argv.push_back(word);
        word = nullptr;
      }
      ++p;
    }
  }
  if (inQuotes) {
    if (error != nullptr) *error = "unterminated double quote";
    argv.clear();
    return false;
  }
  if (word != nullptr) {
    words->end_ = out;
    *out++ = '\0';
    argv.push_back(word);
  } else if (!argv.empty()) {
    words->end_ = out - 1;  // the last word's NUL, written when a blank ended it
  }
  argv.push_back(nullptr);
  return true;
}

bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  // Kept per thread from call to call, as the console keeps its own.
  thread_local WordBuffer buffer;
  if (!SplitWords(std::string_view(line), &buffer, error)) return false;
  for (size_t i = 0; i < buffer.size(); ++i) words->emplace_back(buffer.word(i));
  return true;
}

namespace value_text {

namespace {

// ASCII bytes that stay bare, by byte value: the common case is one table look-up a byte.
// Made at compile time, so that it is ready whenever a word is quoted.
struct BareAscii {
  bool bare[256];
};
constexpr BareAscii MakeBareAscii() {
  BareAscii table{};
  for (int c = 0; c < 0x80; ++c) table.bare[c] = !NeedsQuoting(static_cast<unsigned char>(c));
  return table;
}
constexpr BareAscii kBareAscii = MakeBareAscii();

}  // namespace

bool IsBareWord(const unsigned char* data, size_t length) {
  const BareAscii& kTable = kBareAscii;
  if (length == 0) return false;
  for (size_t i = 0; i < length;) {
    const unsigned char c = data[i];
    if (kTable.bare[c]) {  // ASCII that needs no quotes: one byte, always well-formed
      ++i;
      continue;
    }
    if (c < 0x80 || NeedsQuoting(c)) return false;
    const size_t utf8 = Utf8SequenceLength(data + i, length - i);
    if (utf8 == 0) return false;
    i += utf8;
  }
  return true;
}

}  // namespace value_text

namespace {

// Bytes that stand for themselves inside quotes and are one byte each: printable ASCII but
// the quote and the backslash.
bool LiteralInQuotes(unsigned char c) {
  return c >= 0x20 && c < value_text::kDel && c != '"' && c != '\\';
}

// The quoted form of bytes through sink, which takes single bytes (put) and runs of them
// (append): the one definition of how QuoteWord quotes, for a string and for a caller's buffer
// alike.
template <typename Sink>
void QuoteBytes(const unsigned char* data, size_t size, Sink& sink) {
  static const char kHex[] = "0123456789abcdef";
  sink.put('"');
  for (size_t i = 0; i < size;) {
    const unsigned char c = data[i];
    if (LiteralInQuotes(c)) {
      size_t end = i + 1;
      while (end < size && LiteralInQuotes(data[end])) ++end;
      sink.append(reinterpret_cast<const char*>(data + i), end - i);
      i = end;
      continue;
    }
    const size_t utf8 = c < 0x80 ? 1 : value_text::Utf8SequenceLength(data + i, size - i);
    if (c == '"' || c == '\\') {
      sink.put('\\');
      sink.put(static_cast<char>(c));
    } else if (c == '\n' || c == '\r' || c == '\t') {
      sink.put('\\');
      sink.put(c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
    } else if (utf8 == 0 || c < 0x20 || c == value_text::kDel) {
      // A NUL gets \x00 too, which SplitWords refuses: loud rather than silently cut.
      sink.put('\\');
      sink.put('x');
      sink.put(kHex[c >> 4]);
      sink.put(kHex[c & 0x0f]);
    } else {
      sink.append(reinterpret_cast<const char*>(data + i), utf8);
      i += utf8;
      continue;
    }
    ++i;
  }
  sink.put('"');
}

// A sink into a buffer that surely has room.
struct UncheckedSink {
  char* out;
  void put(char c) { *out++ = c; }
  void append(const char* p, size_t n) {
    memcpy(out, p, n);
    out += n;
  }
};

// A sink into a buffer of size bytes that keeps the last one for the terminator and counts
// what does not fit, as snprintf does.
struct CheckedSink {
  char* buf;
  size_t size;
  size_t needed = 0;
  void put(char c) {
    if (needed + 1 < size) buf[needed] = c;
    ++needed;
  }
  void append(const char* p, size_t n) {
    for (size_t k = 0; k < n; ++k) put(p[k]);
  }
};

struct StringSink {
  std::string* out;
  void put(char c) { out->push_back(c); }
  void append(const char* p, size_t n) { out->append(p, n); }
};

}  // namespace

namespace value_text {

namespace {

// What each byte asks of a word that holds it, for the one-pass copy below.
constexpr uint8_t kQuoted = 1;      // the word needs quotes
constexpr uint8_t kNotLiteral = 2;  // it is not itself inside quotes, or not ASCII
struct AsciiClass {
  uint8_t bits[256];
};
constexpr AsciiClass MakeAsciiClass() {
  AsciiClass table{};
  for (int c = 0; c < 256; ++c) {
    const unsigned char b = static_cast<unsigned char>(c);
    uint8_t bits = 0;
    if (c >= 0x80 || !kBareAscii.bare[c]) bits |= kQuoted;
    if (c >= 0x80 || !(b >= 0x20 && b < kDel && b != '"' && b != '\\')) bits |= kNotLiteral;
    table.bits[c] = bits;
  }
  return table;
}
constexpr AsciiClass kAsciiClass = MakeAsciiClass();

#if defined(__SSE2__)
// The classes of kAsciiClass for sixteen bytes at once, accumulated into *notLiteral and *quoted.
void ClassSixteen(__m128i x, __m128i* notLiteral, __m128i* quoted) {
  // Signed, so that the bytes from 0x80 up are below 0x20 too.
  __m128i bad = _mm_cmplt_epi8(x, _mm_set1_epi8(0x20));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(x, _mm_set1_epi8(kDel)));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
  bad = _mm_or_si128(bad, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
  __m128i blank = _mm_cmpeq_epi8(x, _mm_set1_epi8(' '));
  blank = _mm_or_si128(blank, _mm_cmpeq_epi8(x, _mm_set1_epi8('#')));
  blank = _mm_or_si128(blank, _mm_cmpeq_epi8(x, _mm_set1_epi8('=')));
  *notLiteral = _mm_or_si128(*notLiteral, bad);
  *quoted = _mm_or_si128(*quoted, blank);
}

// CopyAsciiWord's copy and classes for 8 bytes and more, without a loop a byte: from 16 bytes
// up sixteen at a time (the last sixteen overlapping the ones before when the length is not a
// multiple), below that the first eight and the last eight (overlapping) as one sixteen.
uint8_t CopyAndClassWide(const unsigned char* data, size_t length, char* buf) {
  __m128i notLiteral = _mm_setzero_si128();
  __m128i quoted = _mm_setzero_si128();
  if (length >= 16) {
    auto step = [&](size_t at) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + at), x);
      ClassSixteen(x, &notLiteral, &quoted);
    };
    size_t at = 0;
    for (; at + 16 <= length; at += 16) step(at);
    if (at < length) step(length - 16);
  } else {
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + length - 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(buf), head);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(buf + length - 8), tail);
    ClassSixteen(_mm_unpacklo_epi64(head, tail), &notLiteral, &quoted);
  }
  uint8_t seen = 0;
  if (_mm_movemask_epi8(notLiteral) != 0) seen |= kNotLiteral;
  if (_mm_movemask_epi8(quoted) != 0) seen |= kQuoted;
  return seen;
}
#endif

}  // namespace

size_t CopyAsciiWord(const unsigned char* data, size_t length, char* buf, size_t size) {
  if (length == 0 || length + 3 > size) return 0;
  // Copied while every byte is classed; a word that needs quotes is moved one on afterwards.
  uint8_t seen = 0;
#if defined(__SSE2__)
  if (length >= 8) {
    seen = CopyAndClassWide(data, length, buf);
  } else
#endif
  {
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = data[i];
      seen |= kAsciiClass.bits[c];
      buf[i] = static_cast<char>(c);
    }
  }
  if ((seen & kNotLiteral) != 0) return 0;
  if ((seen & kQuoted) == 0) {
    buf[length] = '\0';
    return length;
  }
  memmove(buf + 1, buf, length);
  buf[0] = '"';
  buf[length + 1] = '"';
  buf[length + 2] = '\0';
  return length + 2;
}

size_t QuoteWordInto(const unsigned char* data, size_t length, char* buf, size_t size) {
  size_t needed = 0;
  if (IsBareWord(data, length)) {
    if (size > 0) {
      const size_t take = length < size - 1 ? length : size - 1;
      memcpy(buf, data, take);
    }
    needed = length;
  } else if (4 * length + 2 < size) {
    // Every byte takes at most four (\xHH), so the word fits: written without checks.
    UncheckedSink sink{buf};
    QuoteBytes(data, length, sink);
    needed = static_cast<size_t>(sink.out - buf);
  } else {
    CheckedSink sink{buf, size};
    QuoteBytes(data, length, sink);
    needed = sink.needed;
  }
  if (size > 0) buf[needed < size - 1 ? needed : size - 1] = '\0';
  return needed;
}

}  // namespace value_text

std::string QuoteWord(const std::string& bytes) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (value_text::IsBareWord(data, bytes.size())) return bytes;
  std::string quoted;
  quoted.reserve(bytes.size() + 2);
  StringSink sink{&quoted};
  QuoteBytes(data, bytes.size(), sink);
  return quoted;
}

}  // namespace kxrt
