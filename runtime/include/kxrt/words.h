// Console words: how a line is split into words, and how any bytes are quoted into one word.
// QuoteWord and SplitWords are exact inverses: for every byte string s without NUL,
// SplitWords(QuoteWord(s)) gives back the single word s.

#ifndef KXRT_WORDS_H_
#define KXRT_WORDS_H_

#include <stddef.h>

#include <string>
#include <string_view>
#include <vector>

namespace kxrt {

// The words of one line in one buffer that is kept from line to line, so that a line that is
// no longer than the longest one before costs no allocation: word i is the NUL-terminated text
// at argv()[i], and argv()[size()] is null, as for main. The pointers stay valid until the next
// split into the same WordBuffer.
class WordBuffer {
 public:
  WordBuffer() = default;
  // The pointers point into the buffer: a copy would point into the original.
  WordBuffer(const WordBuffer&) = delete;
  WordBuffer& operator=(const WordBuffer&) = delete;

  size_t size() const { return argv_.empty() ? 0 : argv_.size() - 1; }
  bool empty() const { return size() == 0; }
  const char* operator[](size_t i) const { return argv_[i]; }
  const char* const* argv() const { return argv_.data(); }
  // Word i with its length, found without reading it: the words lie one after the other, each
  // followed by its NUL.
  std::string_view word(size_t i) const {
    const char* end = i + 1 < size() ? argv_[i + 1] - 1 : end_;
    return std::string_view(argv_[i], static_cast<size_t>(end - argv_[i]));
  }

 private:
  friend bool SplitWords(std::string_view line, WordBuffer* words, std::string* error);
  std::vector<char> bytes_;
  std::vector<const char*> argv_;
  const char* end_ = nullptr;  // the NUL after the last word
};

// Splits a line into words. Blanks (space, tab) separate words; double quotes group, also in the
// middle of a word (owner="a b" is the word owner=a b); "" is an empty word. A backslash escapes:
// \\ \" \  (blank) \n \r \t and \xHH (HH two hex digits, not 00); before any other character it
// stands for itself. Returns false with a one-line reason in *error for an unterminated quote
// or \x00.
bool SplitWords(const std::string& line, std::vector<std::string>* words, std::string* error);
// The same split into a reused buffer (see WordBuffer). On failure *words holds no words.
bool SplitWords(std::string_view line, WordBuffer* words, std::string* error);

// The shortest safe spelling of bytes as one word: unchanged when it has no blank, quote,
// backslash, '#', '=', control byte, DEL or invalid UTF-8 and is not empty; otherwise in double
// quotes with \" \\ \n \r \t and \xHH escapes. bytes must not hold NUL.
std::string QuoteWord(const std::string& bytes);

}  // namespace kxrt

#endif  // KXRT_WORDS_H_
