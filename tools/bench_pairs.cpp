// Times two commands side by side, alternating which runs first, and prints
// the median of the ratios of their wall-clock times, with their spread:
//   bench_pairs PAIRS LABEL ORIGINALS WORK KEYS [--second-unflushed | --unflushed]
//     -- FIRST... -- SECOND...
// WORK holds a copy of the files of ORIGINALS, made and flushed once. Before
// each run the bytes a run changed are put back, and only those, without a
// flush: every run of either command meets the unpatched set as a run meets
// images already on disk, its flushes writing only what it changed. Both
// run in WORK with standard input from KEYS and their output thrown away.
// With --second-unflushed the second command's fsync and fdatasync return
// at once, doing nothing (a seccomp filter): what a run costs without its
// flushes; with --unflushed both commands' do.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_pairs: %s\n", what.c_str());
  std::exit(1);
}

// Makes fsync and fdatasync of this process and what it executes succeed
// at once, without a flush.
void LeaveFlushesOut() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(127);
  }
}

// One run of argv; gives its wall-clock seconds.
double TimeRun(char* const* argv, const char* work, const char* keys, bool unflushed) {
  double start = Now();
  pid_t child = fork();
  if (child == 0) {
    int in = open(keys, O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || chdir(work) != 0) {
      _exit(127);
    }
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    if (unflushed) {
      LeaveFlushesOut();
    }
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  double seconds = Now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    Fail(std::string(argv[0]) + " did not run");
  }
  return seconds;
}

// A file of the set as it was before any run.
struct Original {
  fs::path work;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> ReadWhole(const fs::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    Fail("cannot open " + path.string());
  }
  std::vector<uint8_t> bytes(fs::file_size(path));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    Fail("cannot read " + path.string());
  }
  close(fd);
  return bytes;
}

// The set copied into work once, and flushed, so that no run pays for it.
std::vector<Original> CopySet(const fs::path& originals, const fs::path& work) {
  std::vector<Original> set;
  for (const fs::directory_entry& entry : fs::directory_iterator(originals)) {
    Original original = {work / entry.path().filename(), ReadWhole(entry.path())};
    int fd = open(original.work.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 ||
        pwrite(fd, original.bytes.data(), original.bytes.size(), 0) !=
            static_cast<ssize_t>(original.bytes.size()) ||
        fsync(fd) != 0 || close(fd) != 0) {
      Fail("cannot copy to " + original.work.string());
    }
    set.push_back(std::move(original));
  }
  return set;
}

// Puts back each run of bytes that differs from the original, and no other.
void PutBackChanges(const std::vector<Original>& set) {
  for (const Original& original : set) {
    std::vector<uint8_t> now = ReadWhole(original.work);
    if (now.size() != original.bytes.size()) {
      Fail(original.work.string() + " changed its length");
    }
    int fd = open(original.work.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      Fail("cannot open " + original.work.string());
    }
    const uint8_t* was = original.bytes.data();
    size_t size = now.size();
    for (size_t at = 0; at < size;) {
      if (now[at] == was[at]) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < size && now[end] != was[end]) {
        ++end;
      }
      if (pwrite(fd, was + at, end - at, static_cast<off_t>(at)) !=
          static_cast<ssize_t>(end - at)) {
        Fail("cannot put back " + original.work.string());
      }
      at = end;
    }
    close(fd);
  }
}

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  int at = 6;
  bool both = argc > at && std::strcmp(argv[at], "--unflushed") == 0;
  bool unflushed = both || (argc > at && std::strcmp(argv[at], "--second-unflushed") == 0);
  at += unflushed ? 1 : 0;
  if (argc < at + 3 || std::strcmp(argv[at], "--") != 0) {
    std::fprintf(
        stderr,
        "usage: bench_pairs PAIRS LABEL ORIGINALS WORK KEYS [--second-unflushed | --unflushed] "
        "-- "
        "FIRST... -- SECOND...\n");
    return 2;
  }
  int pairs = std::atoi(argv[1]);
  const char* label = argv[2];
  std::vector<char*> first, second;
  for (++at; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    first.push_back(argv[at]);
  }
  for (++at; at < argc; ++at) {
    second.push_back(argv[at]);
  }
  if (first.empty() || second.empty() || pairs < 1) {
    std::fprintf(stderr, "bench_pairs: two commands and at least one pair are needed\n");
    return 2;
  }
  first.push_back(nullptr);
  second.push_back(nullptr);
  std::vector<Original> set = CopySet(argv[3], argv[4]);
  std::vector<double> ratios, firstTimes, secondTimes;
  for (int pair = -3; pair < pairs; ++pair) {  // three pairs to warm the caches
    auto run = [&](std::vector<char*>& command, bool withoutFlushes) {
      PutBackChanges(set);
      return TimeRun(command.data(), argv[4], argv[5], withoutFlushes);
    };
    double a, b;
    if (pair % 2 == 0) {
      a = run(first, both);
      b = run(second, unflushed);
    } else {
      b = run(second, unflushed);
      a = run(first, both);
    }
    if (pair >= 0) {
      ratios.push_back(a / b);
      firstTimes.push_back(a);
      secondTimes.push_back(b);
    }
  }
  PutBackChanges(set);
  std::printf("%-60s %6.3f  (%.3f to %.3f; %.3f ms [%.3f-%.3f] against %.3f ms [%.3f-%.3f])\n",
              label, Quantile(ratios, 0.5), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
              Quantile(firstTimes, 0.5) * 1e3, Quantile(firstTimes, 0.25) * 1e3,
              Quantile(firstTimes, 0.75) * 1e3, Quantile(secondTimes, 0.5) * 1e3,
              Quantile(secondTimes, 0.25) * 1e3, Quantile(secondTimes, 0.75) * 1e3);
  return 0;
}
