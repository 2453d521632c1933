// Provisioning rows over SNMP against replaying them from a configuration file, in one run.
//
// The SNMP half starts kxagent with an SNMP endpoint on a free loopback port and creates N rows
// of the built-in vpn table, one SET per row (createAndGo and the row's columns in one PDU), one
// request outstanding at a time, as a provisioning script would. The replay half writes the same
// rows as a configuration file, in the lines a saved configuration holds, and times
// "config execute" of it in this process, on the agent's own code. Both halves check that every
// row arrived.
//
//   snmp_provision_bench [--quick] [--rows N]... [--agent PATH] [--community TEXT]
//                        [--agent-arg ARG]...
//
// Exit status 0, 1 on a failed run, 77 when the agent has no --snmp option (a build without
// SNMP: nothing to compare).

#include <fcntl.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "korvax/kx_host.h"
#include "options.h"

namespace {

using Clock = std::chrono::steady_clock;

// The vpn table of the built-in definitions: entry OID and the columns the rows get.
const oid kVpnEntry[] = {1, 3, 6, 1, 4, 1, 99999, 2, 1, 1};
constexpr size_t kVpnEntryLen = sizeof kVpnEntry / sizeof kVpnEntry[0];
constexpr oid kNameColumn = 1, kMtuColumn = 3, kOwnerColumn = 5, kStatusColumn = 6;
constexpr long kCreateAndGo = 4;
const char* const kOwner = "bench";

struct Row {
  uint32_t index;
  std::string name;
  long mtu;
};

std::vector<Row> MakeRows(uint32_t n) {
  std::vector<Row> rows;
  rows.reserve(n);
  for (uint32_t i = 1; i <= n; ++i)
    rows.push_back({i, "tunnel" + std::to_string(i), 1400 + i % 100});
  return rows;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Config {
  std::vector<uint32_t> sizes;
  std::string agent = KXAGENT_BINARY;
  std::string community = "private";
  std::vector<std::string> agentArgs;
};

// A kxagent serving SNMP, with its console on a pipe that stays open while it runs.
class AgentProcess {
 public:
  explicit AgentProcess(const std::string& dir) : dir_(dir) {}
  ~AgentProcess() { Stop(); }

  // Starts it and waits for the endpoint it prints. False with a reason.
  bool Start(const Config& config, std::string* endpoint, std::string* error) {
    int fds[2];
    if (pipe(fds) != 0) {
      *error = "pipe failed";
      return false;
    }
    std::string out = dir_ + "/agent.out", err = dir_ + "/agent.err";
    // The read-write community comes from the settings, like an operator's.
    std::ofstream(dir_ + "/agent.ini")
        << "[agent]\nSnmpWriteCommunity=" << config.community << "\n";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[0], STDIN_FILENO);
      close(fds[0]);
      close(fds[1]);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, STDOUT_FILENO);
      dup2(e, STDERR_FILENO);
      if (chdir(dir_.c_str()) != 0) _exit(126);
      std::vector<std::string> args = {config.agent, "--no-config", "--settings",
                                       "agent.ini",  "--snmp",      "udp:127.0.0.1:0"};
      args.insert(args.end(), config.agentArgs.begin(), config.agentArgs.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(fds[0]);
    console_ = fds[1];
    // The agent prints the endpoint it bound; port 0 asked for any free one.
    std::regex bound(R"(udp:127\.0\.0\.1:([1-9][0-9]*))");
    for (int tries = 0; tries < 200; ++tries) {
      std::smatch m;
      std::string text = ReadFile(out);
      if (std::regex_search(text, m, bound)) {
        *endpoint = m.str(0);
        return true;
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *error = "kxagent stopped: " + ReadFile(err);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "kxagent printed no endpoint within 10 s: " + ReadFile(err);
    return false;
  }

  // Ends the console input, which ends the agent; kills it if it lingers.
  void Stop() {
    if (console_ >= 0) close(console_);
    console_ = -1;
    if (pid_ <= 0) return;
    for (int tries = 0; tries < 100; ++tries) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int console_ = -1;
};

void AddColumn(netsnmp_pdu* pdu, oid column, uint32_t index, u_char type, const void* value,
               size_t length) {
  oid name[MAX_OID_LEN];
  std::copy(kVpnEntry, kVpnEntry + kVpnEntryLen, name);
  name[kVpnEntryLen] = column;
  name[kVpnEntryLen + 1] = index;
  snmp_pdu_add_variable(pdu, name, kVpnEntryLen + 2, type, value, length);
}

// Sends one request and waits for its answer; false with a reason unless it is noError.
bool Exchange(void* session, netsnmp_pdu* pdu, netsnmp_pdu** response, std::string* error) {
  int status = snmp_sess_synch_response(session, pdu, response);
  if (status != STAT_SUCCESS || *response == nullptr) {
    *error = status == STAT_TIMEOUT ? "timeout" : "request failed";
    return false;
  }
  if ((*response)->errstat != SNMP_ERR_NOERROR) {
    *error = std::string(snmp_errstring(static_cast<int>((*response)->errstat))) + " at binding " +
             std::to_string((*response)->errindex);
    return false;
  }
  return true;
}

// Creates the rows over SNMP; the seconds it took, or a negative number with *error.
double ProvisionOverSnmp(const Config& config, const std::string& dir, const std::vector<Row>& rows,
                         std::string* error) {
  AgentProcess agent(dir);
  std::string endpoint;
  if (!agent.Start(config, &endpoint, error)) return -1;

  netsnmp_session settings;
  snmp_sess_init(&settings);
  std::string peer = endpoint;
  settings.peername = peer.data();
  settings.version = SNMP_VERSION_2c;
  std::string community = config.community;
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
  settings.timeout = 5 * 1000 * 1000;
  settings.retries = 0;
  void* session = snmp_sess_open(&settings);
  if (session == nullptr) {
    *error = "cannot open an SNMP session to " + endpoint;
    return -1;
  }

  auto start = Clock::now();
  for (const Row& row : rows) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_SET);
    AddColumn(pdu, kStatusColumn, row.index, ASN_INTEGER, &kCreateAndGo, sizeof kCreateAndGo);
    AddColumn(pdu, kNameColumn, row.index, ASN_OCTET_STR, row.name.data(), row.name.size());
    AddColumn(pdu, kMtuColumn, row.index, ASN_INTEGER, &row.mtu, sizeof row.mtu);
    AddColumn(pdu, kOwnerColumn, row.index, ASN_OCTET_STR, kOwner, std::strlen(kOwner));
    netsnmp_pdu* response = nullptr;
    bool ok = Exchange(session, pdu, &response, error);
    if (response) snmp_free_pdu(response);
    if (!ok) {
      *error = "row " + std::to_string(row.index) + ": " + *error;
      snmp_sess_close(session);
      return -1;
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  // The last row reads back with its name.
  netsnmp_pdu* get = snmp_pdu_create(SNMP_MSG_GET);
  AddColumn(get, kNameColumn, rows.back().index, ASN_NULL, nullptr, 0);
  netsnmp_pdu* response = nullptr;
  bool ok = Exchange(session, get, &response, error);
  if (ok) {
    const netsnmp_variable_list* v = response->variables;
    ok = v != nullptr && v->type == ASN_OCTET_STR &&
         std::string(reinterpret_cast<const char*>(v->val.string), v->val_len) == rows.back().name;
    if (!ok) *error = "the last row does not read back";
  }
  if (response) snmp_free_pdu(response);
  snmp_sess_close(session);
  return ok ? seconds : -1;
}

// The rows as a saved configuration writes them.
void WriteConfiguration(const std::string& path, const std::vector<Row>& rows) {
  std::ofstream out(path);
  for (const Row& row : rows) {
    out << "vpn reset\nvpn name=" << row.name << "\nvpn mtu=" << row.mtu
        << "\nvpn create index=" << row.index << " owner=" << kOwner << "\n";
  }
}

// Rows in the vpn table of the current MIB, counted on the name column.
size_t CountVpnRows() {
  KX_VARBIND_T vb;
  KXVarBindInit(&vb);
  KXObjidSetStr(&vb.name, "1.3.6.1.4.1.99999.2.1.1.1");
  const uint32_t column[] = {1, 3, 6, 1, 4, 1, 99999, 2, 1, 1, 1};
  size_t rows = 0;
  while (KXMibGetNext(&vb) && vb.value.type != KX_ASN_END_OF_MIB_VIEW &&
         KXObjidCompareN(vb.name.ids, vb.name.count, column, 11) == 0 && vb.name.count >= 11) {
    ++rows;
  }
  KXVarBindFree(&vb);
  return rows;
}

// Replays the rows on the agent's code; the seconds it took, or a negative number with *error.
// Runs in a child process of its own, since an agent sets up process-wide state once.
double ReplayConfiguration(const std::string& dir, const std::vector<Row>& rows,
                           std::string* error) {
  std::string file = dir + "/replay.cfg";
  WriteConfiguration(file, rows);
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string result;
    kxagent::Options options;
    options.noConfig = true;
    kxagent::Agent agent;
    std::string reason;
    if (chdir(dir.c_str()) != 0) {
      result = "error cannot enter " + dir;
    } else if (!agent.Start(options, stdout, &reason)) {
      result = "error " + reason;
    } else {
      auto start = Clock::now();
      bool ran = agent.RunScript(file);
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      size_t made = CountVpnRows();
      if (!ran || made != rows.size()) {
        result = "error replay made " + std::to_string(made) + " of " +
                 std::to_string(rows.size()) + " rows";
      } else {
        result = std::to_string(seconds);
      }
    }
    ssize_t written = write(fds[1], result.data(), result.size());
    _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (result.empty() || result.compare(0, 6, "error ") == 0) {
    *error = result.empty() ? "the replay process failed" : result.substr(6);
    return -1;
  }
  return std::strtod(result.c_str(), nullptr);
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

bool ParseArgs(int argc, char** argv, Config* config) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--quick") {
      config->sizes.push_back(300);
    } else if (arg == "--rows" && value(&v)) {
      char* end = nullptr;
      unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (*end != '\0' || n == 0 || n > 1000000) return false;
      config->sizes.push_back(static_cast<uint32_t>(n));
    } else if (arg == "--agent" && value(&v)) {
      config->agent = v;
    } else if (arg == "--community" && value(&v)) {
      config->community = v;
    } else if (arg == "--agent-arg" && value(&v)) {
      config->agentArgs.push_back(v);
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
                 "usage: snmp_provision_bench [--quick] [--rows N]... [--agent PATH] "
                 "[--community TEXT] [--agent-arg ARG]...\n");
    return 2;
  }
  if (!AgentHasSnmp(config.agent)) {
    std::printf("skipped: %s has no --snmp option\n", config.agent.c_str());
    return 77;
  }
  char pattern[] = "/tmp/kxagent_provision_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string dir = pattern;
  // The client reads no configuration, loads no MIB module and keeps no state of the machine's.
  setenv("MIBS", "", 1);
  setenv("SNMPCONFPATH", dir.c_str(), 1);
  setenv("SNMP_PERSISTENT_DIR", dir.c_str(), 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  init_snmp("snmp_provision_bench");
  if (chdir(dir.c_str()) != 0) return 1;

  std::printf("%-8s %16s %16s %14s\n", "rows", "snmp rows/s", "replay rows/s", "replay/snmp");
  int status = 0;
  for (uint32_t n : config.sizes) {
    std::vector<Row> rows = MakeRows(n);
    std::string runDir = dir + "/" + std::to_string(n);
    mkdir(runDir.c_str(), 0700);
    std::string error;
    double snmp = ProvisionOverSnmp(config, runDir, rows, &error);
    if (snmp < 0) {
      std::fprintf(stderr, "snmp_provision_bench: %u rows over SNMP: %s\n", n, error.c_str());
      status = 1;
      break;
    }
    double replay = ReplayConfiguration(runDir, rows, &error);
    if (replay < 0) {
      std::fprintf(stderr, "snmp_provision_bench: %u rows replayed: %s\n", n, error.c_str());
      status = 1;
      break;
    }
    std::printf("%-8u %16.0f %16.0f %13.2fx\n", n, n / snmp, n / replay, snmp / replay);
    std::fflush(stdout);
  }
  snmp_shutdown("snmp_provision_bench");
  if (system(("rm -rf '" + dir + "'").c_str()) != 0) status = 1;
  return status;
}
