// What the console tests share: a line's reply gathered into one text for expectations.

#ifndef KXSERVICE_CONSOLE_TEST_UTIL_H_
#define KXSERVICE_CONSOLE_TEST_UTIL_H_

#include <string>

#include "console_client.h"

namespace kxservice {

// Runs line through client and appends its output, and its messages as "<level>text", to *text.
// False with *error when the connection failed.
inline bool RunLineAsText(ConsoleClient& client, const std::string& line, std::string* text,
                          ConsoleClient::LineReply* reply, std::string* error) {
  return client.RunLine(
      line, [text](const std::string& bytes) { *text += bytes; },
      [text](int level, const std::string& m) { *text += "<" + std::to_string(level) + ">" + m; },
      reply, error);
}

}  // namespace kxservice

#endif  // KXSERVICE_CONSOLE_TEST_UTIL_H_
