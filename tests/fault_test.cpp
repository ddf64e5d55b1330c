// The built korvane when its disk fills up in the middle of a run: pieces may grow only to a
// limit (RLIMIT_FSIZE), which holds for root as for anyone. The signal that the system sends a
// program writing past it (SIGXFSZ) would kill korvane mid-piece: korvane ignores it, so that the
// write fails with EFBIG and is reported. The scripted decoder places the cut.
// And when libmpg123 fails under it, as out of memory: tests/failing_decoder.cpp, preloaded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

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

class FailingDecoder : public CutDirectory {
 protected:
  // Runs korvane with its own decoder library on in.mp3, libmpg123 failing as the settings
  // ("KORVANE_FAIL_...=value") say.
  RunResult cutFailing(const std::vector<std::string>& settings,
                       const std::vector<std::string>& more = {}) {
    for (int i = 1; i <= 9; ++i)
      std::filesystem::remove(path("00" + std::to_string(i) + "_in.mp3"));
    std::vector<std::string> env = {std::string("LD_PRELOAD=") + FAILING_DECODER,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
    env.insert(env.end(), settings.begin(), settings.end());
    env.insert(env.end(), more.begin(), more.end());
    return runProgram(KORVANE_PROGRAM, {"in.mp3"}, dir, env);
  }
};

// The run's own decoder failing in the middle of the input: status 3 and the text, never a
// success with the pauses after it missed. The parallel scan's other decoders all fail from their
// first call, so that it decodes every stretch with the run's own, as the pump does.
TEST_F(FailingDecoder, StopsTheRunWithStatus3AndThePiecesBeforeWhole) {
  const std::string input = readFile(std::string(TEST_DATA_DIR) + "/stereo44.mp3");
  writeFile(path("in.mp3"), input);
  const std::string failed = consoleBytes("* Ошибка декодирования файла in.mp3\r\n");

  // Its 60th feed is block 59; the pause cuts at block 49.
  const RunResult feed =
      cutFailing({"KORVANE_FAIL_CALL=feed", "KORVANE_FAIL_FIRST=60", "KORVANE_FAIL_OTHERS=1"});
  EXPECT_EQ(3, feed.status) << "a decoder that could not take its input passed for success";
  EXPECT_EQ(announced("001_in.mp3") + announced("002_in.mp3") + failed, feed.err);
  EXPECT_TRUE(input.substr(0, 49 * BLOCK) == readFile(path("001_in.mp3")));
  EXPECT_TRUE(input.substr(49 * BLOCK, 10 * BLOCK) == readFile(path("002_in.mp3")));
  EXPECT_FALSE(fileExists(path("003_in.mp3")));

  // Out of memory while decoding, after the cut (about 3 calls a block): the same ending where
  // the pump meets it.
  for (const char* code : {"MPG123_OUT_OF_MEM", "MPG123_OK"}) {  // MPG123_OK: no reason given
    const std::vector<std::string> frame = {"KORVANE_FAIL_CALL=frame", "KORVANE_FAIL_FIRST=200",
                                            "KORVANE_FAIL_OTHERS=1",
                                            std::string("KORVANE_FAIL_CODE=") + code};
    const RunResult pump = cutFailing(frame, {"KORVANE_THREADS=1"});
    size_t count = 0;
    std::string announcements;
    const std::string joined = joinedPieces("in.mp3", &count, &announcements);
    EXPECT_EQ(3, pump.status) << "code " << code << ": a failed decoding passed for success";
    EXPECT_EQ(announcements + failed, pump.err) << "code " << code;
    EXPECT_EQ(2U, count) << "code " << code;
    EXPECT_EQ(0U, joined.size() % BLOCK) << "code " << code;
    EXPECT_GT(input.size(), joined.size()) << "code " << code;
    EXPECT_TRUE(input.compare(0, joined.size(), joined) == 0) << "code " << code;
    const std::string second = readFile(path("002_in.mp3"));
    const RunResult run = cutFailing(frame);
    EXPECT_EQ(pump.status, run.status) << "code " << code;
    EXPECT_EQ(pump.err, run.err) << "code " << code;
    EXPECT_TRUE(second == readFile(path("002_in.mp3"))) << "code " << code;
  }
}

// What libmpg123 answers for bytes that do not decode is no failure; nor is a failure of one of
// the parallel scan's later decoders, whose stretch the run's own then decodes.
TEST_F(FailingDecoder, OnlyTheRunsOwnDecoderFailingIsAFailure) {
  const std::string input = readFile(std::string(TEST_DATA_DIR) + "/stereo44.mp3");
  writeFile(path("in.mp3"), input);
  const RunResult plain = cutFailing({});
  ASSERT_EQ(0, plain.status);
  const std::string first = readFile(path("001_in.mp3"));
  ASSERT_EQ(49 * BLOCK, first.size());
  const struct {
    const char* fault;
    std::vector<std::string> settings;
    bool cuts;  // the frames still come, and the pause cuts where it did
  } cases[] = {
      {"a reader's error on bad bytes taken for a failure",
       {"KORVANE_FAIL_CALL=frame", "KORVANE_FAIL_FIRST=1", "KORVANE_FAIL_OTHERS=1",
        "KORVANE_FAIL_CODE=MPG123_ERR_READER"},
       false},
      {"a later decoder's failure to take its input ended the run",
       {"KORVANE_FAIL_CALL=feed", "KORVANE_FAIL_OTHERS=1"},
       true},
      {"a later decoder's failure in its stretch ended the run",
       {"KORVANE_FAIL_CALL=frame", "KORVANE_FAIL_OTHERS=12", "KORVANE_FAIL_CODE=MPG123_OUT_OF_MEM"},
       true},
  };
  for (const auto& c : cases) {
    const RunResult run = cutFailing(c.settings);
    EXPECT_EQ(0, run.status) << c.fault;
    if (c.cuts) {
      EXPECT_EQ(plain.err, run.err) << c.fault;
      EXPECT_TRUE(first == readFile(path("001_in.mp3"))) << c.fault;
    } else {
      EXPECT_EQ(announced("001_in.mp3"), run.err) << c.fault;
    }
    size_t count = 0;
    std::string announcements;
    EXPECT_TRUE(input == joinedPieces("in.mp3", &count, &announcements)) << c.fault;
  }
}

}  // namespace
