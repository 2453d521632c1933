#include "saved_config.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "file_util.h"

namespace kxagent {
namespace {

constexpr char kIncomplete[] = "not every row and value could be read from the MIB";

// Writes every configurator's lines, in order, to out. A configurator that could not read a
// row or value has said which; the text then misses it and is not to be used.
bool WriteConfiguration(const std::vector<korvax::IConfigurator*>& configurators, FILE* out,
                        std::string* error) {
  for (korvax::IConfigurator* c : configurators) {
    if (!c->WritePrimitiveState(out)) {
      *error = kIncomplete;
      return false;
    }
  }
  return true;
}

// A stream that appends to a string, so that a rendered text is held once (an open_memstream
// buffer would have to be copied into the string).
ssize_t AppendToString(void* cookie, const char* data, size_t size) {
  try {
    static_cast<std::string*>(cookie)->append(data, size);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return 0;
  }
  return static_cast<ssize_t>(size);
}

}  // namespace

bool RenderConfiguration(const std::vector<korvax::IConfigurator*>& configurators,
                         std::string* text, std::string* error) {
  std::string rendered;
  FILE* stream = fopencookie(&rendered, "w", {nullptr, &AppendToString, nullptr, nullptr});
  if (stream == nullptr) {
    *error = std::string("cannot collect the configuration: ") + std::strerror(errno);
    return false;
  }
  std::string reason;
  bool complete = WriteConfiguration(configurators, stream, &reason);
  bool failed = fflush(stream) != 0 || ferror(stream) != 0;
  fclose(stream);
  if (failed) {
    *error = "cannot collect the configuration: out of memory";
    return false;
  }
  if (!complete) {
    *error = reason;
    return false;
  }
  text->swap(rendered);
  return true;
}

bool ShowConfiguration(const std::vector<korvax::IConfigurator*>& configurators, FILE* out,
                       std::string* error) {
  std::string reason;
  int fd = OpenUnlinkedTemporary(&reason);
  FILE* staged = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (staged == nullptr) {
    if (fd >= 0) {
      reason = std::string("cannot open a temporary file: ") + std::strerror(errno);
      close(fd);
    }
    *error = reason;
    return false;
  }
  bool complete = WriteConfiguration(configurators, staged, &reason);
  if (complete && (fflush(staged) != 0 || ferror(staged) != 0)) {
    reason = std::string("cannot write a temporary file: ") + std::strerror(errno);
    complete = false;
  }
  if (complete) {
    rewind(staged);
    char piece[64 * 1024];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, staged)) > 0) fwrite(piece, 1, n, out);
    if (ferror(staged) != 0) {
      // Part of the text is out already; say that the rest is missing.
      reason = std::string("cannot read a temporary file back: ") + std::strerror(errno);
      complete = false;
    }
    fflush(out);
  }
  fclose(staged);
  if (!complete) *error = reason;
  return complete;
}

bool SaveConfiguration(FileSystem& fs, const std::vector<korvax::IConfigurator*>& configurators,
                       const std::string& path, std::string* error) {
  std::string reason;
  auto write = [&](FILE* out, std::string* why) {
    return WriteConfiguration(configurators, out, why);
  };
  if (!ReplaceFileWith(fs, path, write, &reason)) {
    *error = "Cannot save " + path + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace kxagent
