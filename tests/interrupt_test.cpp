// The built korvane stopped by a signal in the middle of a cut. The scripted decoder sends the
// signal at a chosen point, so each case stops the run at a known block.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cut_fixture.h"
#include "run_program.h"

namespace {

constexpr size_t BLOCK = 416;

class Interrupt : public CutDirectory {};

// The pieces that stay are whole and give back the start of the input; the piece that was being
// written is gone; nothing is said after the signal; the run ends by the signal itself.
TEST_F(Interrupt, LeavesOnlyWholePieces) {
  const std::string input = randomBytes(40 * BLOCK + 5, 31);
  const struct {
    const char* fault;
    int signal;
    const char* script;
    size_t keptBytes;  // in the pieces that stay
    size_t keptPieces;
    std::string err;
  } cases[] = {
      {"Ctrl-C left a torn second piece", SIGINT, "10 l4608 q4608x58\n20 k2", 10 * BLOCK, 1,
       announced("001_in.mp3") + announced("002_in.mp3")},
      {"a hang-up left a torn first piece", SIGHUP, "20 k1", 0, 0, announced("001_in.mp3")},
      {"SIGTERM just after a cut left an empty piece that looks whole", SIGTERM,
       "10 l4608 q4608x58 k15", 10 * BLOCK, 1, announced("001_in.mp3") + announced("002_in.mp3")},
      {"an interrupt at a cut still began and announced a new piece", SIGINT,
       "10 l4608 k2 q4608x58", 10 * BLOCK, 1, announced("001_in.mp3")},
      {"an interrupt before any piece still made and announced one", SIGINT, "init-signal 2", 0, 0,
       ""},
      // The last block is read: the piece is whole, and stays.
      {"an interrupt in the last block threw away a whole piece", SIGINT, "40 k2", input.size(), 1,
       announced("001_in.mp3")},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(path("001_in.mp3"));
    writeFile(path("in.mp3"), input);
    const RunResult run = runScripted({"in.mp3"}, dir, c.script);
    EXPECT_EQ(128 + c.signal, run.status) << c.fault;
    EXPECT_EQ(c.err, run.err) << c.fault;
    size_t count = 0;
    std::string announcements;
    const std::string kept = joinedPieces("in.mp3", &count, &announcements);
    EXPECT_EQ(input.substr(0, c.keptBytes), kept) << c.fault;
    EXPECT_EQ(c.keptPieces, count) << c.fault;
  }
}

// An input that comes slowly (a FIFO fed by a recorder) keeps korvane waiting in a read: an
// interrupt then must not wait for the next bytes, nor pass the piece for whole.
TEST_F(Interrupt, ASlowInputDoesNotHoldItBack) {
  ASSERT_EQ(0, mkfifo(path("in.mp3").c_str(), 0644));
  const std::string blocks = randomBytes(20 * BLOCK, 33);
  // The writer is a process of its own, forked while this one has a single thread: a fork beside
  // a running thread can hang before its exec under qemu-user, as the i386 suite runs.
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fifo = open(path("in.mp3").c_str(), O_WRONLY);  // once korvane reads it
    if (fifo < 0) _exit(1);
    const bool wrote =
        write(fifo, blocks.data(), blocks.size()) == static_cast<ssize_t>(blocks.size());
    // Then nothing more for a long while, the FIFO still open: korvane waits in its read.
    (void)sleep(10);
    _exit(wrote ? 0 : 1);
  }
  const RunResult run = runScripted({"in.mp3"}, dir, "19 w2");
  (void)kill(writer, SIGKILL);
  int ended = 0;
  EXPECT_EQ(writer, waitpid(writer, &ended, 0));
  EXPECT_EQ(128 + SIGINT, run.status);
  EXPECT_EQ(announced("001_in.mp3"), run.err);
  EXPECT_FALSE(fileExists(path("001_in.mp3")))
      << "a piece whose input had not ended passed for whole";
}

// Started with a hang-up ignored, as nohup starts it, korvane goes on to the end.
TEST_F(Interrupt, ASignalIgnoredAtTheStartStaysIgnored) {
  const std::string input = randomBytes(30 * BLOCK, 32);
  writeFile(path("in.mp3"), input);
  const sighandler_t saved = signal(SIGHUP, SIG_IGN);
  const RunResult run = runScripted({"in.mp3"}, dir, "10 l4608 q4608x58\n20 k1");
  (void)signal(SIGHUP, saved);
  EXPECT_EQ(0, run.status);
  size_t count = 0;
  std::string announcements;
  EXPECT_EQ(input, joinedPieces("in.mp3", &count, &announcements));
  EXPECT_EQ(2u, count);
}

}  // namespace
