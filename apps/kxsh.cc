// kxsh: the console of a running kxagent service, over its console socket. Lines come from
// --exec and script files in command-line order, else from standard input (with line editing,
// history and completion answered by the service when it is a terminal), and get the exit
// statuses of kxagent's own console.

#include <errno.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "console_client.h"
#include "kx_version.h"
#include "readline_completion.h"

namespace {

constexpr const char* kDefaultSocket = "/run/kxagent/console.sock";

const char kUsage[] =
    "Usage: kxsh [OPTION]... [SCRIPT]...\n"
    "Runs console lines in a running kxagent service (kxagent --service). Lines come from\n"
    "--exec and the scripts, in the order given, else from standard input (with line editing,\n"
    "history and completion when it is a terminal).\n"
    "\n"
    "  --socket PATH  the service's console socket (default: $KXAGENT_SOCKET, else\n"
    "                 /run/kxagent/console.sock)\n"
    "  --exec LINE    run LINE; may be repeated\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "The exit status is 1 when a line could not be run, a script could not be read or had a\n"
    "failing line, or the service cannot be reached or went away; 2 for a bad command line.\n";

struct Input {
  bool isScript;
  std::string text;
};

kxservice::ConsoleClient g_client;
bool g_sessionEnded = false;

[[noreturn]] void ConnectionLost(const std::string& error) {
  fprintf(stderr, "kxsh: %s\n", error.c_str());
  exit(1);
}

void PrintOutput(const std::string& bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stdout);
  fflush(stdout);
}

void PrintMessage(int /*level*/, const std::string& text) {
  fflush(stdout);
  fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') fputc('\n', stderr);
  fflush(stderr);
}

void Finish(bool sent, const kxservice::ConsoleClient::LineReply& reply, const std::string& error) {
  if (!sent) ConnectionLost(error);
  if (reply.sessionEnds) g_sessionEnded = true;
}

// Runs one line; false when it could not be run or the service logged an error while it ran.
bool RunLine(const std::string& line) {
  kxservice::ConsoleClient::LineReply reply;
  std::string error;
  Finish(g_client.RunLine(line, PrintOutput, PrintMessage, &reply, &error), reply, error);
  return reply.ran && reply.errorLines == 0;
}

// As "config execute" does, but the file is read here, so it may be one the service cannot
// read; the service runs its lines. False when it cannot be read or one of its lines failed.
bool RunScript(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  if (file) content << file.rdbuf();
  if (!file || file.bad()) {
    fprintf(stderr, "Cannot read \"%s\": %s.\n", path.c_str(), strerror(errno));
    return false;
  }
  kxservice::ConsoleClient::LineReply reply;
  std::string error;
  Finish(g_client.RunScript(path, content.str(), PrintOutput, PrintMessage, &reply, &error), reply,
         error);
  return reply.errorLines == 0;
}

// Completion: the service answers from its registered commands.
std::vector<std::string> CandidatesFromService(const std::string& line) {
  std::vector<std::string> candidates;
  std::string error;
  if (!g_client.Complete(line, &candidates, &error)) {
    fputc('\n', stderr);
    ConnectionLost(error);
  }
  return candidates;
}

// "?": the candidates with their meanings, as the service tells them.
std::vector<std::string> DescribedFromService(const std::string& line) {
  std::vector<std::string> lines;
  std::string error;
  if (!g_client.Describe(line, &lines, &error)) {
    fputc('\n', stderr);
    ConnectionLost(error);
  }
  return lines;
}

void RunInteractive() {
  kxcli::InstallLineCompletion("kxsh", CandidatesFromService, DescribedFromService);
  std::string historyFile;
  if (const char* home = getenv("HOME")) {
    historyFile = std::string(home) + "/.kxsh_history";
    read_history(historyFile.c_str());
  }
  while (!g_sessionEnded) {
    char* line = readline("kxagent> ");
    if (line == nullptr) {
      putchar('\n');
      break;
    }
    if (line[0] != '\0') add_history(line);
    RunLine(line);
    free(line);
  }
  if (!historyFile.empty()) {
    write_history(historyFile.c_str());
    history_truncate_file(historyFile.c_str(), 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<Input> inputs;
  const char* fromEnvironment = getenv("KXAGENT_SOCKET");
  std::string socketPath =
      fromEnvironment != nullptr && fromEnvironment[0] != '\0' ? fromEnvironment : kDefaultSocket;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string value;
    bool missing = false;
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      inputs.push_back({true, arg});
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      printf("kxsh (korvax) %s\n", kxcli::kVersion);
      return 0;
    } else if (kxcli::TakeOptionValue(args, &i, "--socket", &value, &missing)) {
      socketPath = value;
    } else if (kxcli::TakeOptionValue(args, &i, "--exec", &value, &missing)) {
      inputs.push_back({false, value});
    } else {
      fprintf(stderr, "kxsh: unknown option %s\nTry 'kxsh --help'.\n", arg.c_str());
      return 2;
    }
    if (missing) {
      fprintf(stderr, "kxsh: option %s needs a value\nTry 'kxsh --help'.\n", arg.c_str());
      return 2;
    }
  }

  std::string error;
  if (!g_client.Connect(socketPath, &error)) {
    fprintf(stderr, "kxsh: %s\n", error.c_str());
    return 1;
  }

  int failures = 0;
  if (!inputs.empty()) {
    for (const Input& input : inputs) {
      if (g_sessionEnded) break;
      bool ran = input.isScript ? RunScript(input.text) : RunLine(input.text);
      if (!ran) ++failures;
    }
  } else if (isatty(STDIN_FILENO)) {
    RunInteractive();
  } else {
    std::string line;
    while (!g_sessionEnded && std::getline(std::cin, line)) {
      if (!RunLine(line)) ++failures;
    }
  }
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}
