#include "saved_config.h"

#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <new>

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
  // The writer hands its text to out in pieces of about 56 KiB as it walks the rows, so no more
  // of the text than that is ever held here, and nothing of it waits for a file to be written
  // and read back. A read that fails is only found when the walk reaches it: the lines before
  // it are out by then, and the caller's error line follows them.
  const bool complete = WriteConfiguration(configurators, out, error);
  fflush(out);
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
