/*
 * Wraps POSIX calls for tests that run real programs: folders and files, child processes and shell
 * commands, and the net-snmp tools' environment. Spawn, WriteAll and Wait are the parts RunProgram
 * chains: the child reads its input from a pipe and writes its output to files, which are read
 * back once it has ended. KeepNetSnmpToolsIn changes this process's environment, so it affects
 * every later Shell command.
 */
#include "process_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace kxtest {

std::string MakeTempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real name.
  return mkdtemp(&pattern[0]) != nullptr ? pattern : "";
}

bool RemoveTree(const std::string& dir) {
  return !dir.empty() && system(("rm -rf '" + dir + "'").c_str()) == 0;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

bool Exists(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link whose target is gone still counts.
  return lstat(path.c_str(), &info) == 0;
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last check after the deadline catches a condition that became true during the final sleep.
  return done();
}

Outcome Shell(const std::string& command) {
  Outcome result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
  int status = pclose(pipe);
  // A command ended by a signal, like a failed popen, leaves status at -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir,
            const std::string& outPath, const std::string& errPath, int stdinFd,
            const std::vector<std::pair<std::string, std::string>>& env) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // dup2 makes copies without close-on-exec, so the child keeps its standard streams across
    // execvp while the close-on-exec originals are closed.
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // 126 and 127 tell a failed chdir and a failed exec apart in the child's exit status.
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop resumes where it stopped.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Outcome Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

Outcome RunProgram(const std::vector<std::string>& argv, const std::string& dir,
                   const std::string& outPath, const std::string& errPath, const std::string& input,
                   const std::vector<std::pair<std::string, std::string>>& env) {
  signal(SIGPIPE, SIG_IGN);  // a program that stops reading early must not kill the test
  int fds[2];
  // Both ends are close-on-exec, so the child keeps no copy of the write end and sees end of input
  // once this process closes fds[1].
  if (pipe2(fds, O_CLOEXEC) != 0) return Outcome();
  pid_t pid = Spawn(argv, dir, outPath, errPath, fds[0], env);
  close(fds[0]);
  WriteAll(fds[1], input);
  close(fds[1]);
  Outcome run = Wait(pid);
  // The files are read only after the child has ended, so they hold all of its output.
  run.out = ReadFile(outPath);
  run.err = ReadFile(errPath);
  return run;
}

bool MakeNetSnmpStateDir(const std::string& dir) {
  for (const std::string& path : {dir, dir + "/cert_indexes"}) {
    // The folder is made before its subfolder; an existing one is accepted, so a second call also
    // succeeds.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool KeepNetSnmpToolsIn(const std::string& dir) {
  setenv("MIBS", "", 1);
  setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
  setenv("SNMPCONFPATH", dir.c_str(), 1);
  return MakeNetSnmpStateDir(dir);
}

std::string SnmpEndpointIn(const std::string& output) {
  static const std::regex line("SNMP listening on (udp:127\\.0\\.0\\.1:[0-9]+)\n");
  std::smatch match;
  return std::regex_search(output, match, line) ? match[1].str() : "";
}

int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in addr lets the kernel pick the port, which getsockname then reads back; once fd is
  // closed, another process may take that port.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace kxtest
