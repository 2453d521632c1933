// Serving a table to SNMP managers: kxagent against Debian's snmpd, same rows, same client, one
// run.
//
// Both agents serve the built-in vpn table with the same N rows (name, an empty secret, mtu, no
// child rows, owner, active) on free loopback ports with the same read community, v2c.
// kxagent replays the rows as a script before it serves them; snmpd gets them from its own
// data-set table machinery (the `table` and `add_row` tokens of a private configuration file),
// which needs the table's MIB definition: the bench writes the agent's module (`kxagent
// --mib-module`) into its temporary folder and gives it to snmpd with -M and -m. snmpd reads no
// configuration of the machine's (-C -c FILE), logs to a file, keeps its state in the
// temporary folder (SNMP_PERSISTENT_DIR) and is stopped by its pid.
//
// Before anything is timed, both walks must return the same varbinds with the same values:
// once through the stock snmpbulkwalk (its outputs byte for byte the same, 6 N lines) and once
// through this program's own bulk walk. Then, alternating the two agents (and which goes
// first) in every repetition:
//   walk rN    snmpbulkwalk -Cr N of the table, output thrown away (process start included)
//   bulk r50   the same walk in this process through libnetsnmp, GETBULK with 50 repetitions
//   get        synchronous GETs in this process, one row's six columns a request, rows in a
//              fixed pseudo-random order
// Printed per size and measure: the median rows/s of each agent, the ratio kxagent/snmpd, and
// each server's CPU time per row (from /proc/PID/schedstat), which leaves out the client.
//
//   snmp_serving_bench [--quick] [--rows N]... [--reps K] [--gets N] [--agent PATH]
//                      [--only walk50,walk25,bulk50,get]
//
// --only runs those measures alone (a walk's check is made only when that walk runs; the GETs
// of 200 rows are always compared). Without it, above 10,000 rows only walk50 and get run.
//
// Exit status 0, 1 on a failed run (the agents disagree, one does not start or answer), 2 for a
// bad command line, 77 when snmpd, snmpbulkwalk or kxagent's --snmp is missing.

#include <arpa/inet.h>
#include <fcntl.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The vpn table of the built-in definitions and its entry.
const oid kVpnTable[] = {1, 3, 6, 1, 4, 1, 99999, 2, 1};
constexpr size_t kVpnTableLen = sizeof kVpnTable / sizeof kVpnTable[0];
constexpr oid kColumns = 6;  // name, secret, mtu, childRows, owner, status
constexpr oid kStatusColumn = 6;
constexpr long kActive = 1;
const char* const kCommunity = "public";
const char* const kOwner = "bench";

struct Config {
  std::vector<uint32_t> sizes;
  int reps = 0;  // 0: 5 up to 10,000 rows, 1 above (snmpd is slow there; see docs)
  uint32_t gets = 10000;
  std::vector<int> repetitions = {50, 25};  // r50 first: its first runs are checked
  std::string agent = KXAGENT_BINARY;
  std::string smiDir = KX_SMI_DIR;
  // The measures to run (names without blanks: walk50, walk25, bulk50, get); empty: all.
  std::vector<std::string> only;
};

// Whether the measure named name ("walk r50") is to run at rows. Without --only, every one up
// to 10,000 rows, and above only the stock walk r50 and the GETs: snmpd's walk of 100,000 rows
// takes a quarter of an hour (docs/performance.md).
bool Selected(const Config& config, std::string name, uint32_t rows) {
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  name.erase(std::remove(name.begin(), name.end(), 'r'), name.end());
  if (config.only.empty()) return rows <= 10000 || name == "walk50" || name == "get";
  return std::find(config.only.begin(), config.only.end(), name) != config.only.end();
}

std::string RowName(uint32_t i) {
  return "tunnel" + std::to_string(i);
}
long RowMtu(uint32_t i) {
  return 1400 + i % 100;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool OnPath(const std::string& program) {
  return system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A UDP port on 127.0.0.1 that was free a moment ago (the kernel's choice); 0 on failure.
int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Nanoseconds of CPU that pid has run (the first field of /proc/PID/schedstat); -1 if unknown.
double CpuNanoseconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = -1;
  if (!(in >> ns)) return -1;
  return ns;
}

// Starts argv with standard input from stdinFd (-1: /dev/null) and output and error into files;
// the environment gets env on top. The pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& out,
            const std::string& err, int stdinFd,
            const std::vector<std::pair<std::string, std::string>>& env) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
  int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || o < 0 || e < 0 || chdir(dir.c_str()) != 0) _exit(126);
  dup2(in, STDIN_FILENO);
  dup2(o, STDOUT_FILENO);
  dup2(e, STDERR_FILENO);
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// Ends pid with SIGTERM, and SIGKILL if it lingers past 5 s.
void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int tries = 0; tries < 100; ++tries) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// One of the two agents under test: its process, endpoint and a client session to it.
class Server {
 public:
  explicit Server(std::string label) : label_(std::move(label)) {}
  ~Server() { Stop(); }

  const std::string& label() const { return label_; }
  const std::string& endpoint() const { return endpoint_; }
  pid_t pid() const { return pid_; }
  void* session() const { return session_; }

  // Started with stdin on a pipe that stays open (kxagent serves until its input ends).
  bool Launch(const std::vector<std::string>& argv, const std::string& dir,
              const std::vector<std::pair<std::string, std::string>>& env, std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) {
      *error = "pipe failed";
      return false;
    }
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    out_ = dir + "/" + label_ + ".out";
    err_ = dir + "/" + label_ + ".err";
    pid_ = Spawn(argv, dir, out_, err_, fds[0], env);
    close(fds[0]);
    input_ = fds[1];
    if (pid_ < 0) {
      *error = "cannot start " + argv[0];
      return false;
    }
    return true;
  }

  // Whether the process is still running; error says why not.
  bool Alive(std::string* error) {
    int status;
    if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = label_ + " stopped: " + ReadFile(err_) + ReadFile(out_);
      return false;
    }
    return pid_ > 0;
  }

  std::string Output() const { return ReadFile(out_); }
  std::string Errors() const { return ReadFile(err_); }

  // Opens the client session to endpoint, whose requests wait up to timeoutUs for an answer.
  bool Connect(const std::string& endpoint, long timeoutUs, std::string* error) {
    if (session_ != nullptr) snmp_sess_close(session_);
    endpoint_ = endpoint;
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.peername = const_cast<char*>(endpoint_.c_str());
    settings.version = SNMP_VERSION_2c;
    settings.community = reinterpret_cast<u_char*>(const_cast<char*>(kCommunity));
    settings.community_len = std::strlen(kCommunity);
    settings.timeout = timeoutUs;
    settings.retries = 0;
    session_ = snmp_sess_open(&settings);
    if (session_ == nullptr) *error = "cannot open an SNMP session to " + endpoint_;
    return session_ != nullptr;
  }

  void Stop() {
    if (session_ != nullptr) snmp_sess_close(session_);
    session_ = nullptr;
    if (input_ >= 0) close(input_);
    input_ = -1;
    StopProcess(pid_);
    pid_ = -1;
  }

 private:
  std::string label_;
  std::string out_, err_, endpoint_;
  pid_t pid_ = -1;
  int input_ = -1;
  void* session_ = nullptr;
};

void ColumnName(oid column, uint32_t row, oid* name, size_t* length) {
  std::copy(kVpnTable, kVpnTable + kVpnTableLen, name);
  name[kVpnTableLen] = 1;
  name[kVpnTableLen + 1] = column;
  name[kVpnTableLen + 2] = row;
  *length = kVpnTableLen + 3;
}

// A GET of one row's columns; true when every column answered with a value.
bool GetRow(void* session, uint32_t row, std::vector<std::string>* values, std::string* error) {
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  for (oid column = 1; column <= kColumns; ++column) {
    oid name[MAX_OID_LEN];
    size_t length;
    ColumnName(column, row, name, &length);
    snmp_add_null_var(pdu, name, length);
  }
  netsnmp_pdu* response = nullptr;
  int status = snmp_sess_synch_response(session, pdu, &response);
  bool ok = status == STAT_SUCCESS && response != nullptr && response->errstat == SNMP_ERR_NOERROR;
  if (!ok) *error = status == STAT_TIMEOUT ? "timeout" : "GET failed";
  size_t count = 0;
  for (netsnmp_variable_list* v = ok ? response->variables : nullptr; v; v = v->next_variable) {
    ++count;
    if (v->type == SNMP_NOSUCHOBJECT || v->type == SNMP_NOSUCHINSTANCE ||
        v->type == SNMP_ENDOFMIBVIEW) {
      ok = false;
      *error = "row " + std::to_string(row) + " has no column " + std::to_string(count);
    } else if (values != nullptr) {
      char text[512];
      snprint_variable(text, sizeof text, v->name, v->name_length, v);
      values->push_back(text);
    }
  }
  if (ok && count != kColumns) {
    ok = false;
    *error =
        "GET of row " + std::to_string(row) + " answered " + std::to_string(count) + " bindings";
  }
  if (response != nullptr) snmp_free_pdu(response);
  return ok;
}

// A walk of the table with GETBULK; the varbinds as text when values is given. The number of
// varbinds, or -1 with error.
long BulkWalk(void* session, long repetitions, std::vector<std::string>* values,
              std::string* error) {
  oid last[MAX_OID_LEN];
  size_t lastLength = kVpnTableLen;
  std::copy(kVpnTable, kVpnTable + kVpnTableLen, last);
  long count = 0;
  for (bool done = false; !done;) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETBULK);
    pdu->non_repeaters = 0;
    pdu->max_repetitions = repetitions;
    snmp_add_null_var(pdu, last, lastLength);
    netsnmp_pdu* response = nullptr;
    int status = snmp_sess_synch_response(session, pdu, &response);
    if (status != STAT_SUCCESS || response == nullptr || response->errstat != SNMP_ERR_NOERROR ||
        response->variables == nullptr) {
      *error = status == STAT_TIMEOUT ? "timeout during the walk" : "GETBULK failed";
      if (response != nullptr) snmp_free_pdu(response);
      return -1;
    }
    for (netsnmp_variable_list* v = response->variables; v; v = v->next_variable) {
      if (v->type == SNMP_ENDOFMIBVIEW || v->name_length < kVpnTableLen ||
          !std::equal(kVpnTable, kVpnTable + kVpnTableLen, v->name)) {
        done = true;
        break;
      }
      ++count;
      if (values != nullptr) {
        char text[512];
        snprint_variable(text, sizeof text, v->name, v->name_length, v);
        values->push_back(text);
      }
      lastLength = std::min<size_t>(v->name_length, MAX_OID_LEN);
      std::copy(v->name, v->name + lastLength, last);
    }
    snmp_free_pdu(response);
  }
  return count;
}

// Waits until the last row reads as active (both agents load their rows after they start),
// asking every 100 ms (an agent not yet listening drops the request), then opens the session
// the measures use, where a slow answer is a figure and never a retry.
bool WaitForRows(Server& server, uint32_t rows, int seconds, std::string* error) {
  const std::string endpoint = server.endpoint();
  if (!server.Connect(endpoint, 100 * 1000, error)) return false;
  auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    if (!server.Alive(error)) return false;
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    oid name[MAX_OID_LEN];
    size_t length;
    ColumnName(kStatusColumn, rows, name, &length);
    snmp_add_null_var(pdu, name, length);
    netsnmp_pdu* response = nullptr;
    bool ready = snmp_sess_synch_response(server.session(), pdu, &response) == STAT_SUCCESS &&
                 response != nullptr && response->errstat == SNMP_ERR_NOERROR &&
                 response->variables != nullptr && response->variables->type == ASN_INTEGER &&
                 *response->variables->val.integer == kActive;
    if (response != nullptr) snmp_free_pdu(response);
    if (ready) return server.Connect(endpoint, 30 * 1000 * 1000, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = server.label() + " did not serve row " + std::to_string(rows) + " within " +
           std::to_string(seconds) + " s: " + server.Errors();
  return false;
}

// kxagent with the rows replayed from a script, on a port of its choice.
bool StartAgent(const Config& config, const std::string& dir, uint32_t rows, Server* server,
                std::string* error) {
  std::ofstream(dir + "/agent.ini") << "[agent]\nSnmpReadCommunity=" << kCommunity << "\n";
  {
    std::ofstream script(dir + "/rows.cfg");
    for (uint32_t i = 1; i <= rows; ++i) {
      script << "vpn reset\nvpn name=" << RowName(i) << "\nvpn mtu=" << RowMtu(i)
             << "\nvpn create index=" << i << " owner=" << kOwner << "\n";
    }
  }
  if (!server->Launch({config.agent, "--no-config", "--settings", "agent.ini", "--snmp",
                       "udp:127.0.0.1:0", "rows.cfg"},
                      dir, {}, error)) {
    return false;
  }
  std::regex bound(R"(udp:127\.0\.0\.1:[1-9][0-9]*)");
  for (int tries = 0; tries < 200; ++tries) {
    std::smatch m;
    std::string text = server->Output();
    if (std::regex_search(text, m, bound)) {
      return server->Connect(m.str(0), 0, error) && WaitForRows(*server, rows, 300, error);
    }
    if (!server->Alive(error)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *error = "kxagent printed no endpoint within 10 s: " + server->Errors();
  return false;
}

// snmpd with the same rows in a data-set table of its own configuration file.
bool StartSnmpd(const Config& config, const std::string& dir, uint32_t rows, Server* server,
                std::string* error) {
  if (system(("'" + config.agent + "' --mib-module > '" + dir + "/KXAGENT-MIB'").c_str()) != 0) {
    *error = "kxagent --mib-module failed";
    return false;
  }
  int port = FreeUdpPort();
  if (port == 0) {
    *error = "no free UDP port";
    return false;
  }
  std::string endpoint = "udp:127.0.0.1:" + std::to_string(port);
  {
    std::ofstream conf(dir + "/snmpd.conf");
    conf << "agentaddress " << endpoint << "\nrocommunity " << kCommunity << " default\n"
         << "table vpnTable\n";
    for (uint32_t i = 1; i <= rows; ++i) {
      conf << "add_row vpnTable " << i << " \"" << RowName(i) << "\" \"\" " << RowMtu(i) << " 0 \""
           << kOwner << "\" " << kActive << "\n";
    }
  }
  mkdir((dir + "/snmpd-state").c_str(), 0700);
  // -f: in the foreground, so that its pid is the one we stop; -C -c: this file alone; -Lf: its
  // log; -M/-m: the MIB directories of this run only.
  if (!server->Launch({"snmpd", "-f", "-C", "-c", dir + "/snmpd.conf", "-Lf", dir + "/snmpd.log",
                       "-M", dir + ":" + config.smiDir, "-m", "KXAGENT-MIB", "-I", "-smux"},
                      dir, {{"SNMP_PERSISTENT_DIR", dir + "/snmpd-state"}, {"MIBS", ""}}, error)) {
    return false;
  }
  if (!server->Connect(endpoint, 0, error)) return false;
  if (!WaitForRows(*server, rows, 600, error)) {
    *error += ReadFile(dir + "/snmpd.log");
    return false;
  }
  return true;
}

// The stock snmpbulkwalk of the table, numeric, its output into out. True on exit status 0.
bool ToolWalk(const std::string& dir, const std::string& endpoint, int repetitions,
              const std::string& out) {
  std::vector<std::string> argv = {"snmpbulkwalk", "-v2c",
                                   "-c",           kCommunity,
                                   "-t",           "60",
                                   "-r",           "0",
                                   "-On",          "-Cr" + std::to_string(repetitions),
                                   endpoint,       "1.3.6.1.4.1.99999.2.1"};
  pid_t pid = Spawn(argv, dir, out, dir + "/walk.err", -1,
                    {{"MIBS", ""}, {"SNMPCONFPATH", dir}, {"SNMP_PERSISTENT_DIR", dir}});
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The rows of the GET measure: a fixed pseudo-random order over all rows.
std::vector<uint32_t> GetOrder(uint32_t rows, uint32_t gets) {
  std::vector<uint32_t> order;
  uint64_t state = 12345;
  for (uint32_t i = 0; i < gets; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    order.push_back(static_cast<uint32_t>((state >> 33) % rows) + 1);
  }
  return order;
}

// Whether both agents' GETs of a sample of rows answer the same values.
bool SameGets(Server& a, Server& b, uint32_t rows, std::string* error) {
  std::vector<std::string> gets[2];
  Server* servers[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    for (uint32_t row : GetOrder(rows, std::min<uint32_t>(rows, 200))) {
      if (!GetRow(servers[i]->session(), row, &gets[i], error)) return false;
    }
  }
  if (gets[0] != gets[1]) *error = "the GETs of the two agents answer different values";
  return gets[0] == gets[1];
}

struct Sample {
  double seconds;
  double serverCpu;  // seconds of the server's CPU, -1 if unknown
};

// One timed run of measure against server.
Sample Time(Server& server, const std::function<bool()>& measure, std::string* error) {
  double cpu0 = CpuNanoseconds(server.pid());
  auto start = Clock::now();
  bool ok = measure();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu1 = CpuNanoseconds(server.pid());
  if (!ok && error->empty()) *error = "a measure failed against " + server.label();
  return {ok ? seconds : -1, cpu0 >= 0 && cpu1 >= 0 ? (cpu1 - cpu0) / 1e9 : -1};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A measure: what one timed run does against an agent (rep counts from 0), and the check of
// what both agents' first runs gave, which must pass before any time is taken as a figure.
struct Measure {
  std::string name;
  double rows;  // rows each run covers
  std::function<bool(Server&, int rep)> run;
  std::function<bool(std::string*)> check;
};

bool RunSize(const Config& config, const std::string& base, uint32_t rows) {
  std::string dir = base + "/" + std::to_string(rows);
  mkdir(dir.c_str(), 0700);
  Server agent("kxagent"), snmpd("snmpd");
  std::string error;
  if (!StartAgent(config, dir, rows, &agent, &error) ||
      !StartSnmpd(config, dir, rows, &snmpd, &error) || !SameGets(agent, snmpd, rows, &error)) {
    std::fprintf(stderr, "snmp_serving_bench: %u rows: %s\n", rows, error.c_str());
    return false;
  }
  const size_t expected = static_cast<size_t>(rows) * kColumns;
  const int reps = config.reps > 0 ? config.reps : rows <= 10000 ? 5 : 1;
  Server* servers[2] = {&agent, &snmpd};
  auto walkFile = [&](const Server& s) { return dir + "/" + s.label() + ".walk"; };
  std::vector<Measure> measures;
  // The stock walk's first run of each agent is kept: the two outputs must be the same
  // 6 N lines.
  for (int r : config.repetitions) {
    measures.push_back(
        {"walk r" + std::to_string(r), static_cast<double>(rows),
         [&, r](Server& s, int rep) {
           return ToolWalk(dir, s.endpoint(), r, rep == 0 && r == 50 ? walkFile(s) : "/dev/null");
         },
         [&, r](std::string* why) {
           if (r != 50) return true;
           std::string text[2] = {ReadFile(walkFile(agent)), ReadFile(walkFile(snmpd))};
           size_t lines = static_cast<size_t>(std::count(text[0].begin(), text[0].end(), '\n'));
           if (lines != expected || text[0] != text[1]) {
             *why = "the snmpbulkwalk outputs differ or lack rows (" + dir + "/*.walk)";
             return false;
           }
           return true;
         }});
  }
  // So is the in-process walk's: the same varbinds, in the same order, with the same values.
  std::vector<std::string> walked[2];
  measures.push_back(
      {"bulk r50", static_cast<double>(rows),
       [&](Server& s, int rep) {
         std::vector<std::string>* values = rep == 0 ? &walked[&s == &agent ? 0 : 1] : nullptr;
         return BulkWalk(s.session(), 50, values, &error) == static_cast<long>(expected);
       },
       [&](std::string* why) {
         if (walked[0] != walked[1] || walked[0].size() != expected) {
           *why = "the in-process walks differ";
           return false;
         }
         return true;
       }});
  uint32_t gets = std::min(config.gets, rows);
  std::vector<uint32_t> order = GetOrder(rows, gets);
  measures.push_back({"get", static_cast<double>(gets),
                      [&](Server& s, int) {
                        for (uint32_t row : order) {
                          if (!GetRow(s.session(), row, nullptr, &error)) return false;
                        }
                        return true;
                      },
                      [](std::string*) { return true; }});
  for (const Measure& m : measures) {
    if (!Selected(config, m.name, rows)) continue;
    std::vector<double> rate[2], cpu[2];
    for (int rep = 0; rep < reps; ++rep) {
      for (int k = 0; k < 2; ++k) {
        int i = (rep + k) % 2;  // which agent goes first alternates
        Sample s = Time(
            *servers[i], [&] { return m.run(*servers[i], rep); }, &error);
        if (s.seconds < 0) {
          std::fprintf(stderr, "snmp_serving_bench: %u rows, %s against %s: %s\n", rows,
                       m.name.c_str(), servers[i]->label().c_str(), error.c_str());
          return false;
        }
        rate[i].push_back(m.rows / s.seconds);
        if (s.serverCpu >= 0) cpu[i].push_back(s.serverCpu * 1e6 / m.rows);
      }
      if (rep == 0 && !m.check(&error)) {
        std::fprintf(stderr, "snmp_serving_bench: %u rows, %s: %s\n", rows, m.name.c_str(),
                     error.c_str());
        return false;
      }
    }
    double kx = Median(rate[0]), sd = Median(rate[1]);
    std::printf("| %8u | %-9s | %4d | %10.0f | %10.0f | %6.2f | %8.2f | %8.2f |\n", rows,
                m.name.c_str(), reps, kx, sd, kx / sd, cpu[0].empty() ? -1.0 : Median(cpu[0]),
                cpu[1].empty() ? -1.0 : Median(cpu[1]));
    std::fflush(stdout);
  }
  return true;
}

bool AgentHasSnmp(const std::string& agent) {
  std::string command = "'" + agent + "' --help";
  FILE* help = popen(command.c_str(), "r");
  if (help == nullptr) return false;
  std::string text;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, help)) text.append(buf, n);
  pclose(help);
  return text.find("--snmp") != std::string::npos;
}

bool ParseCount(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  unsigned long n = std::strtoul(text, &end, 10);
  if (*end != '\0' || n == 0 || n > max) return false;
  *out = n;
  return true;
}

bool ParseArgs(int argc, char** argv, Config* config) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    unsigned long n = 0;
    if (arg == "--quick") {
      config->sizes.push_back(2000);
      config->reps = 1;
      config->gets = 1000;
    } else if (arg == "--rows" && hasValue && ParseCount(argv[++i], 1000000, &n)) {
      config->sizes.push_back(static_cast<uint32_t>(n));
    } else if (arg == "--reps" && hasValue && ParseCount(argv[++i], 100, &n)) {
      config->reps = static_cast<int>(n);
    } else if (arg == "--gets" && hasValue && ParseCount(argv[++i], 1000000, &n)) {
      config->gets = static_cast<uint32_t>(n);
    } else if (arg == "--agent" && hasValue) {
      config->agent = argv[++i];
    } else if (arg == "--only" && hasValue) {
      std::stringstream list(argv[++i]);
      for (std::string name; std::getline(list, name, ',');) {
        if (name != "walk50" && name != "walk25" && name != "bulk50" && name != "get") return false;
        config->only.push_back(name);
      }
    } else {
      return false;
    }
  }
  if (config->sizes.empty()) config->sizes = {10000, 100000};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Config config;
  if (!ParseArgs(argc, argv, &config)) {
    std::fprintf(stderr,
                 "usage: snmp_serving_bench [--quick] [--rows N]... [--reps K] [--gets N] "
                 "[--agent PATH] [--only walk50,walk25,bulk50,get]\n");
    return 2;
  }
  for (const char* tool : {"snmpd", "snmpbulkwalk"}) {
    if (!OnPath(tool)) {
      std::printf("snmp_serving_bench: skipped: %s is not installed (Debian package %s)\n", tool,
                  std::strcmp(tool, "snmpd") == 0 ? "snmpd" : "snmp");
      return 77;
    }
  }
  if (!AgentHasSnmp(config.agent)) {
    std::printf("snmp_serving_bench: skipped: %s has no --snmp option\n", config.agent.c_str());
    return 77;
  }
  char pattern[] = "/tmp/kxagent_serving_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string dir = pattern;
  // Made here so that the tools do not announce making it.
  mkdir((dir + "/cert_indexes").c_str(), 0700);
  // The client reads no configuration, loads no MIB module and keeps no state of the machine's.
  setenv("MIBS", "", 1);
  setenv("SNMPCONFPATH", dir.c_str(), 1);
  setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_int(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_OID_OUTPUT_FORMAT,
                     NETSNMP_OID_OUTPUT_NUMERIC);
  init_snmp("snmp_serving_bench");
  signal(SIGPIPE, SIG_IGN);

  std::printf(
      "Median rows/s over the repetitions (reps), the agents alternating; ratio: kxagent/snmpd;\n"
      "server CPU in microseconds per row.\n");
  std::printf(
      "| rows     | measure   | reps | kxagent    | snmpd      | ratio  | kx cpu   | snmpd cpu "
      "|\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  int status = 0;
  for (uint32_t n : config.sizes) {
    if (!RunSize(config, dir, n)) {
      status = 1;
      break;
    }
  }
  snmp_shutdown("snmp_serving_bench");
  if (status == 0 && system(("rm -rf '" + dir + "'").c_str()) != 0) status = 1;
  if (status != 0) std::fprintf(stderr, "snmp_serving_bench: files kept in %s\n", dir.c_str());
  return status;
}
