// The runtime's log. KXLog goes to the current sink: standard error by default.

#ifndef KXRT_LOG_H_
#define KXRT_LOG_H_

#include <functional>
#include <string>

namespace kxrt {

using LogSink = std::function<void(int level, const std::string& text)>;

// Replaces the sink; an empty function restores standard error.
void SetLogSink(LogSink sink);
// The sink in use (empty: standard error), so that a sink can pass lines on to it.
LogSink CurrentLogSink();
// Lines with a level above this are dropped (default 3).
void SetLogLevel(int level);
int LogLevel();
// Logs text through the current sink when level passes the filter (what KXLog does). While a
// prefix source is set and gives a non-empty text, the text is logged with it in front.
void Log(int level, const std::string& text);

// What goes in front of every logged text ("FILE:LINE: " while a file's line runs); null: none.
using LogPrefixSource = std::string (*)();
void SetLogPrefixSource(LogPrefixSource source);

// How many errors have been logged in this process, filtered out or not: lines at level 0, and
// the library's messages (KXLog at levels 0 to 2: the configurator reports its errors at 2).
// A host tells that a line failed by comparing this count before and after it ran, since the
// result of a line does not say so on its own.
unsigned long ErrorsLogged();

// Collects log lines while it lives (tests): restores the previous sink when destroyed.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // Every text logged so far, concatenated; Take() also clears it.
  const std::string& Text() const { return text_; }
  std::string Take();

 private:
  std::string text_;
  LogSink previous_;
};

}  // namespace kxrt

#endif  // KXRT_LOG_H_
