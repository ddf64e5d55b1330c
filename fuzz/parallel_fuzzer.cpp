// libFuzzer target, the parallel scan against the sequential pump: the input is written to a file
// and cut twice by runBlockPump with the real decoder, once with KORVANE_THREADS=1 and once with
// 2 to 9 threads (chosen by the input), in which every frame taken from a later decoder must have
// the samples of the run's own decoder's frame at its place (tests/frame_oracle.h). The scan has
// korvane_small_chunks' shape, 5-block stretches and no minimum length, so that stretch boundaries
// fall everywhere in small inputs. Both runs must end with the same status, write the same bytes to
// standard output and standard error, and leave the same pieces, byte for byte; and the pieces laid
// end to end must give the input back.
#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "decoder/decoder.h"
#include "driver/console.h"
#include "driver/pump.h"
#include "pause/settings.h"
#include "scan/scan.h"
#include "scan/shape.h"
#include "scan/stretch.h"
#include "tests/frame_oracle.h"
#include "tests/scan_shapes.h"

namespace {

const char* const INPUT_NAME = "in.mp3";
constexpr int CONSOLE[] = {1, 2};  // the descriptors the console writes to

std::string workDir;
int startDir = -1;           // the directory the fuzzer was started in, where its own paths lead
int reportFd = 2;            // the fuzzer's own standard error, for what differs
int captures[2] = {-1, -1};  // in-memory files that stand in for descriptors 1 and 2 in a run

void removeWorkDir() {
  if (chdir(workDir.c_str()) == 0) (void)unlink(INPUT_NAME);
  (void)rmdir(workDir.c_str());
}

[[noreturn]] void fail(const char* what) {
  dprintf(reportFd, "parallel_fuzzer: %s\n", what);
  removeWorkDir();  // abort() runs no atexit handler
  abort();
}

void writeFile(const char* name, const uint8_t* data, size_t size) {
  FILE* file = fopen(name, "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
    fail("cannot write the input");
}

std::string readWhole(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

// What one run left behind.
struct Outcome {
  RunStatus status = STATUS_DONE;
  std::string console[2];                                   // bytes written to descriptors 1, 2
  std::vector<std::pair<std::string, std::string>> pieces;  // name and contents, in number order
};

// Every file of the work directory but the input, in number order; each is removed.
void collectPieces(Outcome& outcome) {
  DIR* dir = opendir(".");
  if (dir == nullptr) fail("cannot list the work directory");
  for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == INPUT_NAME) continue;
    const int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) fail("cannot read a piece");
    outcome.pieces.emplace_back(name, readWhole(fd));
    (void)close(fd);
    (void)unlink(name.c_str());
  }
  (void)closedir(dir);
  // "1000_" comes after "999_": shorter names first.
  std::sort(outcome.pieces.begin(), outcome.pieces.end(), [](const auto& a, const auto& b) {
    return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
  });
}

Outcome cut(int threads) {
  char value[8];
  (void)snprintf(value, sizeof value, "%d", threads);
  if (setenv("KORVANE_THREADS", value, 1) != 0) fail("setenv");
  int saved[2];
  for (int i = 0; i < 2; ++i) {
    if (ftruncate(captures[i], 0) != 0 || lseek(captures[i], 0, SEEK_SET) != 0)
      fail("cannot empty a capture");
    saved[i] = dup(CONSOLE[i]);
    if (saved[i] < 0 || dup2(captures[i], CONSOLE[i]) < 0) fail("cannot redirect the console");
  }
  Outcome outcome;
  outcome.status = runBlockPump(INPUT_NAME);
  for (int i = 0; i < 2; ++i) {
    if (dup2(saved[i], CONSOLE[i]) < 0) fail("cannot restore the console");
    (void)close(saved[i]);
    outcome.console[i] = readWhole(captures[i]);
  }
  collectPieces(outcome);
  return outcome;
}

// The first offset at which two byte strings differ.
size_t firstDifference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Says what differs between the sequential run and the parallel one, then aborts.
void compare(const Outcome& one, const Outcome& many, int threads) {
  bool same = true;
  if (one.status != many.status) {
    dprintf(reportFd, "status %d with 1 thread, %d with %d\n", one.status, many.status, threads);
    same = false;
  }
  for (int i = 0; i < 2; ++i) {
    if (one.console[i] == many.console[i]) continue;
    dprintf(reportFd,
            "descriptor %d: %zu bytes with 1 thread, %zu with %d, first difference at %zu\n",
            CONSOLE[i], one.console[i].size(), many.console[i].size(), threads,
            firstDifference(one.console[i], many.console[i]));
    same = false;
  }
  if (one.pieces.size() != many.pieces.size()) {
    dprintf(reportFd, "%zu pieces with 1 thread, %zu with %d\n", one.pieces.size(),
            many.pieces.size(), threads);
    same = false;
  }
  for (size_t i = 0; i < one.pieces.size() && i < many.pieces.size(); ++i) {
    const auto& a = one.pieces[i];
    const auto& b = many.pieces[i];
    if (a == b) continue;
    dprintf(reportFd,
            "piece %s: %zu bytes with 1 thread, %s %zu bytes with %d, first difference at %zu\n",
            a.first.c_str(), a.second.size(), b.first.c_str(), b.second.size(), threads,
            firstDifference(a.second, b.second));
    same = false;
  }
  if (!same) fail("the parallel scan differs from the pump");
}

// The pieces are 001_in.mp3, 002_in.mp3, ... with nothing else beside them, all but the last
// whole blocks, and laid end to end they are the input.
void checkPieces(const Outcome& outcome, const uint8_t* data, size_t size) {
  if (outcome.pieces.empty()) fail("no piece");
  std::string joined;
  char name[32];
  for (size_t i = 0; i < outcome.pieces.size(); ++i) {
    (void)snprintf(name, sizeof name, "%03zu_%s", i + 1, INPUT_NAME);
    if (outcome.pieces[i].first != name) fail("a file other than a piece");
    if (joined.size() % BLOCK_SIZE != 0) fail("a piece not whole blocks");
    joined += outcome.pieces[i].second;
  }
  if (joined.size() != size || (size > 0 && memcmp(joined.data(), data, size) != 0))
    fail("pieces do not give the input back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A sanitizer's report must not vanish into a capture: it goes where standard error went first.
  reportFd = dup(2);
  if (reportFd < 0) reportFd = 2;
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(reportFd)));
  // As korvane starts: what libmpg123 prints on the C library's standard error (more of it with
  // more decoders) is no console text.
  claimStandardStreams();
  if (!setScanShape(SMALL_CHUNKS_SHAPE)) fail("the scan cannot take korvane_small_chunks' shape");

  workDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  workDir += "/korvane-parallel-fuzz-XXXXXX";
  // The runs take place in there, the fuzzer's own work (its paths, fork mode's jobs) outside.
  startDir = open(".", O_RDONLY | O_DIRECTORY);
  if (startDir < 0 || mkdtemp(&workDir[0]) == nullptr || chdir(workDir.c_str()) != 0)
    fail("no work directory");
  (void)atexit(removeWorkDir);
  // How many frames the runs took from later decoders: a fuzzing run that took none compared
  // nothing but the pump with itself.
  (void)atexit([] {
    const OracleCounts counts = frameOracleCounts();
    dprintf(reportFd, "parallel_fuzzer: frames taken from later decoders %lld, unsure %lld\n",
            static_cast<long long>(counts.later), static_cast<long long>(counts.unsure));
  });
  for (int& capture : captures) {
    capture = memfd_create("korvane-console", 0);
    if (capture < 0) fail("no in-memory file for the console");
  }

  // Without the decoder's promise (ParallelDecoding and DescribeDecodedFrame, looked up weakly by
  // the scan: they must be the decoder's compiled in here), or with a shape that keeps short
  // inputs to the pump, every run would be the pump's twice and nothing would be compared.
  writeFile(INPUT_NAME, reinterpret_cast<const uint8_t*>(""), 0);
  FILE* input = fopen(INPUT_NAME, "rb");
  if (input == nullptr) fail("cannot open the input");
  (void)setenv("KORVANE_THREADS", "3", 1);
  const int threads = scanThreads(input);
  (void)fclose(input);
  if (threads != 3) fail("the parallel scan is not taken here: nothing to compare");
  if (fchdir(startDir) != 0) fail("cannot go back");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (chdir(workDir.c_str()) != 0) fail("cannot enter the work directory");
  writeFile(INPUT_NAME, data, size);
  const int threads = 2 + static_cast<int>((size + (size > 0 ? data[0] : 0)) % 8);
  const Outcome one = cut(1);
  // Every frame a later decoder gives is checked against the run's own decoder's as it is taken.
  if (!installFrameOracle(INPUT_NAME, nullptr, reportFd)) fail("the check cannot decode the input");
  const Outcome many = cut(threads);
  setFrameOracle(nullptr);
  compare(one, many, threads);
  if (one.status != STATUS_DONE) fail("the run failed");
  checkPieces(one, data, size);
  if (fchdir(startDir) != 0) fail("cannot go back");
  return 0;
}
