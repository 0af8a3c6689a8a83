// Times two commands side by side, alternating which runs first, and prints
// the median of the ratios of their wall-clock times:
//   bench_pairs PAIRS LABEL ORIGINALS WORK KEYS -- FIRST... -- SECOND...
// Before each run the files of ORIGINALS are copied over those in WORK, so
// that every run of either command patches the same unpatched set; both run
// in WORK with standard input from KEYS and their output thrown away.

#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

static double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One run of argv; gives its wall-clock seconds.
static double TimeRun(char* const* argv, const char* work, const char* keys) {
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
    execv(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  double seconds = Now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
    std::fprintf(stderr, "bench_pairs: %s did not run\n", argv[0]);
    std::exit(1);
  }
  return seconds;
}

static void Restore(const fs::path& originals, const fs::path& work) {
  for (const fs::directory_entry& entry : fs::directory_iterator(originals)) {
    fs::copy_file(entry.path(), work / entry.path().filename(),
                  fs::copy_options::overwrite_existing);
  }
}

static double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int main(int argc, char** argv) {
  if (argc < 9 || std::strcmp(argv[6], "--") != 0) {
    std::fprintf(stderr,
                 "usage: bench_pairs PAIRS LABEL ORIGINALS WORK KEYS -- FIRST... -- SECOND...\n");
    return 2;
  }
  int pairs = std::atoi(argv[1]);
  const char* label = argv[2];
  std::vector<char*> first, second;
  int at = 7;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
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
  std::vector<double> ratios, firstTimes, secondTimes;
  for (int pair = -3; pair < pairs; ++pair) {  // three pairs to warm the caches
    double a, b;
    auto run = [&](std::vector<char*>& command) {
      Restore(argv[3], argv[4]);
      return TimeRun(command.data(), argv[4], argv[5]);
    };
    if (pair % 2 == 0) {
      a = run(first);
      b = run(second);
    } else {
      b = run(second);
      a = run(first);
    }
    if (pair >= 0) {
      ratios.push_back(a / b);
      firstTimes.push_back(a);
      secondTimes.push_back(b);
    }
  }
  std::printf("%-44s %6.3f  (%.3f ms against %.3f ms, median of %d pairs)\n", label, Median(ratios),
              Median(firstTimes) * 1e3, Median(secondTimes) * 1e3, pairs);
  return 0;
}
