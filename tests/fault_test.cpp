// The built korvane when its disk fills up in the middle of a run: pieces may grow only to a
// limit (RLIMIT_FSIZE), which holds for root as for anyone. The signal that the system sends a
// program writing past it (SIGXFSZ) would kill korvane mid-piece: korvane ignores it, so that the
// write fails with EFBIG and is reported. The scripted decoder places the cut.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "cut_fixture.h"
#include "run_program.h"

namespace {

constexpr size_t BLOCK = 416;

class FullDisk : public CutDirectory {
 protected:
  // Runs korvane on in.mp3 with the scripted decoder reading script, and no file it writes
  // allowed past fileSizeLimit bytes. The limit passes to the child, and so does SIGXFSZ's
  // default action: korvane has to ignore the signal itself.
  RunResult cutWithLimit(const std::string& script, rlim_t fileSizeLimit) {
    struct rlimit saved;
    EXPECT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit limited = saved;
    limited.rlim_cur = fileSizeLimit;
    const sighandler_t savedHandler = signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    const RunResult run = runScripted({"in.mp3"}, dir, script);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    (void)signal(SIGXFSZ, savedHandler);
    return run;
  }
};

// Pieces are written through a 64 KiB buffer, so the limit is met either by a block written in
// the middle of a piece or by the last bytes flushed when a piece is closed, at a cut or at the
// end. Each way the failure is reported, the run ends with status 3 and no piece is started
// after it, and the pieces before are intact.
TEST_F(FullDisk, ReportsTheFailedWriteAndKeepsTheEarlierPieces) {
  const std::string input = randomBytes(700 * BLOCK + 100);
  writeFile(path("in.mp3"), input);
  const struct {
    const char* fault;
    const char* script;
    rlim_t limit;
    int status;
    size_t firstPiece;  // bytes of 001_in.mp3 when it must be complete; 0: it fails
    size_t pieces;      // on disk after the run: none is begun after a failure
    std::string err;
  } cases[] = {
      {"a failed write in the middle of the second piece passed for success", "10 l4608 q4608x58",
       100000, 3, 10 * BLOCK, 2,
       announced("001_in.mp3") + announced("002_in.mp3") + writeFailed("002_in.mp3")},
      {"a failed flush when a piece is closed at a cut passed for success", "100 l4608 q4608x58",
       20000, 3, 0, 1, announced("001_in.mp3") + writeFailed("001_in.mp3")},
      {"a failed flush of the last piece at the end passed for success", "", 290000, 3, 0, 1,
       announced("001_in.mp3") + writeFailed("001_in.mp3")},
      {"a piece that just fits the limit reported as failed", "10 l4608 q4608x58",
       input.size() - 10 * BLOCK, 0, 10 * BLOCK, 2,
       announced("001_in.mp3") + announced("002_in.mp3")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path("001_in.mp3"));
    std::filesystem::remove(path("002_in.mp3"));
    const RunResult run = cutWithLimit(c.script, c.limit);
    EXPECT_EQ(c.status, run.status) << c.fault;
    EXPECT_EQ(c.err, run.err) << c.fault;
    size_t count = 0;
    std::string announcements;
    const std::string joined = joinedPieces("in.mp3", &count, &announcements);
    // Whatever reached the disk is the input's own bytes, in order, up to the limit.
    EXPECT_EQ(input.substr(0, joined.size()), joined) << c.fault;
    if (c.firstPiece != 0) {
      EXPECT_EQ(input.substr(0, c.firstPiece), readFile(path("001_in.mp3"))) << c.fault;
    }
    if (c.status == 0) {
      EXPECT_EQ(input, joined) << c.fault;
    }
    EXPECT_EQ(c.pieces, count) << c.fault;
  }
}

}  // namespace
