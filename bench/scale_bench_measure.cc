// scale_bench: child processes, resident sizes, timing and counting.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "korvax/kx_host.h"
#include "kxrt/mib.h"
#include "scale_bench.h"

inline namespace scale_bench {

long gTraceOps = 0;

namespace {

// A FaultyMib with no faults set passes every call through and counts them per operation; this
// one also prints the first gTraceOps of them.
class CountingMib : public kxrt::FaultyMib {
 public:
  CountingMib(kxrt::Mib& inner, const char* who) : FaultyMib(inner), who_(who) {}
  int Get(KX_VARBIND_T* vb) override {
    Trace("get", *vb);
    return FaultyMib::Get(vb);
  }
  int GetNext(KX_VARBIND_T* vb) override {
    Trace("next", *vb);
    return FaultyMib::GetNext(vb);
  }
  int Set(KX_VARBIND_T* vb, int* errorStatus) override {
    Trace("set", *vb);
    return FaultyMib::Set(vb, errorStatus);
  }

 private:
  void Trace(const char* op, const KX_VARBIND_T& vb) {
    if (traced_ >= gTraceOps) return;
    ++traced_;
    char name[512] = "?";
    KXObjidToStr(&vb.name, name, sizeof(name));
    std::fprintf(stderr, "%s %s %s\n", who_, op, name);
  }

  const char* who_;
  long traced_ = 0;
};

// Counts the MIB operations of `work` (run against the current MIB, `mib`) into *counts.
void CountOps(kxrt::Mib& mib, OpCounts* counts, const char* who,
              const std::function<void()>& work) {
  using Op = kxrt::FaultyMib::Op;
  CountingMib counting(mib, who);
  kxrt::SetCurrentMib(&counting);
  work();
  kxrt::SetCurrentMib(&mib);
  counts->gets += counting.Calls(Op::kGet);
  counts->nexts += counting.Calls(Op::kGetNext);
  counts->sets += counting.Calls(Op::kSet);
}

double Seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Resident sizes of this process in kB, from /proc/self/status ("VmRSS" or "VmHWM").
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t keyLength = std::strlen(key);
  while (std::getline(in, line)) {
    if (line.compare(0, keyLength, key) == 0 && line.size() > keyLength && line[keyLength] == ':')
      return std::atol(line.c_str() + keyLength + 1);
  }
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Forgets the peak inherited from the parent, so the child's peak is its own.
void ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f != nullptr) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// Seconds of `work`; in a warm-up its MIB operations are counted into *counts instead (the
// warm-up's time is not used).
double TimedOrCounted(bool warmUp, kxrt::Mib& mib, OpCounts* counts, const char* who,
                      const std::function<void()>& work) {
  if (!warmUp) return Seconds(work);
  CountOps(mib, counts, who, work);
  return 0;
}

// Runs body in a child process and returns what it wrote, or aborts when it failed.
Result InChild(const std::function<void(Result&)>& body) {
  int fds[2];
  if (pipe(fds) != 0) Fail("pipe failed");
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    close(fds[0]);
    Result r;
    body(r);
    const char* p = reinterpret_cast<const char*>(&r);
    size_t left = sizeof(r);
    while (left > 0) {
      const ssize_t n = write(fds[1], p, left);
      if (n <= 0) _exit(3);
      p += n;
      left -= static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  Result r;
  char* p = reinterpret_cast<char*>(&r);
  size_t got = 0;
  while (got < sizeof(r)) {
    const ssize_t n = read(fds[0], p + got, sizeof(r) - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != sizeof(r))
    Fail("a measuring child failed");
  return r;
}

// Runs the warm-up (whose peak counts) and the timed repetitions of project and floor, each
// with its own untimed preparation; each returns the seconds of its timed part. A repetition of
// a small size runs it `inner` times and takes the mean, so that a sample is not a few
// milliseconds a stray context switch can double. The peak is counted from start, the resident
// size when the child began (by default: now).
void Measure(Result& r, int reps, int inner, const std::function<double(bool warmUp)>& project,
             const std::function<double(bool warmUp)>& floor, long start) {
  if (start < 0) {
    ResetPeak();
    start = StatusKb("VmRSS");
  }
  project(true);
  r.peakKb = StatusKb("VmHWM") - start;
  floor(true);
  r.reps = reps;
  // Run by run, the two alternate, and which goes first alternates too: on a shared machine
  // whose speed drifts and stalls for seconds at a time, each sample of one then meets the same
  // conditions as its neighbour of the other.
  for (int k = 0; k < reps; ++k) {
    double f = 0, p = 0;
    for (int j = 0; j < inner; ++j) {
      if ((k + j) % 2 == 0) {
        f += floor(false);
        p += project(false);
      } else {
        p += project(false);
        f += floor(false);
      }
    }
    r.floor[k] = f / inner;
    r.project[k] = p / inner;
  }
}

// How many times a repetition runs a size whose run is quick (about `rows` rows in all).
// --quick runs everything once.
bool gQuick = false;
int Inner(uint32_t n, uint32_t rows) {
  return gQuick || n >= rows ? 1 : static_cast<int>(rows / n);
}

}  // namespace scale_bench
