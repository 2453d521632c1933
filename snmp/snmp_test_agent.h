// A kxagent started by an end-to-end test, with its console on a pipe and its output in files
// of the test folder; shared by the SNMP end-to-end tests.

#ifndef KXSNMP_SNMP_TEST_AGENT_H_
#define KXSNMP_SNMP_TEST_AGENT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process_util.h"

namespace kxtest {

// A running kxagent: lines go to its standard input, its output to files in the test folder.
class RunningAgent {
 public:
  RunningAgent(const std::string& dir, const std::vector<std::string>& args) : dir_(dir) {
    // Files of their own: a restarted agent's output must not be mistaken for its predecessor's.
    static int runs = 0;
    ++runs;
    outPath_ = dir + "/.stdout" + std::to_string(runs);
    errPath_ = dir + "/.stderr" + std::to_string(runs);
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> argv = {KXAGENT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = kxtest::Spawn(argv, dir, outPath_, errPath_, fds[0]);
    close(fds[0]);
    input_ = fds[1];
  }
  ~RunningAgent() { Stop(); }

  // The endpoint from "SNMP listening on ENDPOINT", waiting for it; empty when it never came.
  std::string Endpoint() {
    kxtest::WaitFor([&] { return !kxtest::SnmpEndpointIn(Out()).empty() || Exited(); });
    return kxtest::SnmpEndpointIn(Out());
  }

  // Sends a console line; waits until standard output holds `expect` after what it held before.
  bool Run(const std::string& line, const std::string& expect = "") {
    size_t before = Out().size();
    std::string text = line + "\n";
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    if (expect.empty()) return true;
    return kxtest::WaitFor([&] { return Out().find(expect, before) != std::string::npos; });
  }

  // Closes standard input and waits for the exit status.
  int Stop() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (pid_ <= 0) return exitStatus_;
    int status = 0;
    bool exited = kxtest::WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 20);
    if (!exited) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    exitStatus_ = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitStatus_;
  }

  bool Exited() {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return pid_ == 0;
  }
  std::string Out() const { return kxtest::ReadFile(outPath_); }
  std::string Err() const { return kxtest::ReadFile(errPath_); }

 private:
  std::string dir_, outPath_, errPath_;
  pid_t pid_ = 0;
  int input_ = -1;
  int exitStatus_ = -1;
};

// Starts snmptrapd in dir on receiver (udp:127.0.0.1:PORT) with the configuration text config,
// writing one line "SECURITY\tBINDINGS" per notification to dir/trapd.log; decoding chooses how
// names print ("-On -M /dev/null" for numbers, "-M +DIR -m MODULE" for a module's names). Returns
// its pid once it listens (it says its version then: a notification sent before would be lost),
// or -1 with the reason in *error. The caller stops it by that pid before removing dir, into
// which it writes its state as it stops.
inline pid_t StartSnmptrapd(const std::string& dir, const std::string& config,
                            const std::string& decoding, const std::string& receiver,
                            std::string* error) {
  WriteFile(dir + "/snmptrapd.conf", config);
  Outcome trapd = Shell("MIBS= SNMP_PERSISTENT_DIR=" + dir + "/trapd-state snmptrapd -n -C -c " +
                        dir + "/snmptrapd.conf " + decoding + " -Lf " + dir +
                        "/trapd.log -F '%P\\t%v\\n' -p " + dir + "/trapd.pid " + receiver);
  if (trapd.status != 0) {
    *error = trapd.out + trapd.err;
    return -1;
  }
  if (!WaitFor([&] {
        return !ReadFile(dir + "/trapd.pid").empty() &&
               ReadFile(dir + "/trapd.log").find("NET-SNMP version") != std::string::npos;
      })) {
    *error = "snmptrapd did not start listening: " + ReadFile(dir + "/trapd.log");
    return -1;
  }
  return std::stoi(ReadFile(dir + "/trapd.pid"));
}

}  // namespace kxtest

#endif  // KXSNMP_SNMP_TEST_AGENT_H_
