// Helpers for tests that start real programs (kxagent, kxsh, the net-snmp tools) and look at
// what they leave behind: temporary folders, whole files, child processes with their output in
// files, shell commands and waiting for something to happen.

#ifndef KX_TESTING_PROCESS_UTIL_H_
#define KX_TESTING_PROCESS_UTIL_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

// How a program ended and what it wrote.
struct Outcome {
  int status = -1;  // exit status; -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;  // standard output (with Shell: output and error together)
  std::string err;  // standard error
};

// A fresh folder /tmp/<prefix>XXXXXX; "" when it could not be made.
std::string MakeTempDir(const std::string& prefix);
// Removes dir and everything below it; false when that failed.
bool RemoveTree(const std::string& dir);

// The whole file; "" when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// The names in dir, without "." and ".."; empty when it cannot be read.
std::vector<std::string> ListDir(const std::string& dir);
// Whether anything (a link too) stands at path.
bool Exists(const std::string& path);

// Polls done every 50 ms until it holds or seconds have passed; its last answer.
bool WaitFor(const std::function<bool()>& done, int seconds = 20);

// Standard output and error together, and the exit status, of a /bin/sh command.
Outcome Shell(const std::string& command);

// Starts argv[0] (a path, or a name found on PATH) with argv in folder dir, standard output and
// error to the files outPath and errPath (made anew), standard input from stdinFd (/dev/null when
// -1) and env set in the child only. stdinFd should be close-on-exec so that the child holds no
// second copy of it.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir,
            const std::string& outPath, const std::string& errPath, int stdinFd = -1,
            const std::vector<std::pair<std::string, std::string>>& env = {});

// Writes all of text to fd; false when the reader went away first (SIGPIPE must be ignored).
bool WriteAll(int fd, const std::string& text);

// Waits for pid to end; status and signal filled in.
Outcome Wait(pid_t pid);

// Runs a program to its end as Spawn starts it, with input on its standard input; its output
// is read back from outPath and errPath.
Outcome RunProgram(const std::vector<std::string>& argv, const std::string& dir,
                   const std::string& outPath, const std::string& errPath,
                   const std::string& input = "",
                   const std::vector<std::pair<std::string, std::string>>& env = {});

// Makes dir ready to be the net-snmp tools' SNMP_PERSISTENT_DIR: with the cert_indexes folder
// that the tools otherwise create at their first run, saying so on standard error. False when
// it could not be made.
bool MakeNetSnmpStateDir(const std::string& dir);

// The net-snmp tools (started through Shell) load no MIB files and keep their state in dir
// (made with MakeNetSnmpStateDir), never in the machine's /var/lib/snmp.
bool KeepNetSnmpToolsIn(const std::string& dir);

// The endpoint of the first "SNMP listening on ENDPOINT" line in output; "" when there is none.
std::string SnmpEndpointIn(const std::string& output);

// A UDP port on the loopback address that was free a moment ago (the kernel's choice).
int FreeUdpPort();

}  // namespace kxtest

#endif  // KX_TESTING_PROCESS_UTIL_H_
