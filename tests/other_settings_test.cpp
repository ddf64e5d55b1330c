// The pause code and korvane as built with SILENCE_LEVEL 5000 and MIN_PAUSE_SECONDS 3.0: only the
// second build tree that the test PauseSettings.OtherValuesChangeTheBuiltProgram configures builds
// and runs this (tests/other_settings.cmake).
#include <gtest/gtest.h>
#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pause/settings.h"
#include "pause/silence.h"
#include "pause/tracker.h"
#include "run_program.h"

namespace {

TEST(OtherSettings, ReachTheCode) {
  EXPECT_EQ(5000, SILENCE_LEVEL);
  EXPECT_EQ(3.0, MIN_PAUSE_SECONDS);
}

// Samples at 4000 are loud at the default level 103, and quiet here.
TEST(OtherSettings, SilenceLevelMovesTheLoudness) {
  const struct {
    int value;
    int silent;
  } cases[] = {{4000, 1}, {4999, 1}, {-4999, 1}, {5000, 0}, {-5000, 0}};
  for (const auto& c : cases) {
    std::vector<int16_t> frame(2304, 0);
    std::fill_n(frame.begin() + 100, 10, static_cast<int16_t>(c.value));
    EXPECT_EQ(c.silent, isSilentFrame(frame.data(), 4608)) << c.value;
  }
}

// 114 full frames are 2.978 s, 115 are 3.004 s: the 115th cuts, where the default 1.5 s cuts at
// the 58th.
TEST(OtherSettings, MinPauseSecondsMovesTheCut) {
  static const std::vector<int16_t> quiet(2304, 0);
  for (int32_t byteCount : {4608, 2304}) {
    resetPauseTracker();
    int firstCut = 0;
    for (int frame = 1; frame <= 400 && firstCut == 0; ++frame)
      if (observeFrame(quiet.data(), byteCount, 0)) firstCut = frame;
    EXPECT_EQ(byteCount == 4608 ? 115 : 230, firstCut) << byteCount << "-byte frames";
  }
}

// The duration line shows the built value; the level line stays the fixed text.
TEST(OtherSettings, KorvanePrintsTheBuiltDuration) {
  const std::string dir = makeTempDir();
  const RunResult run = runProgram(KORVANE_PROGRAM, {}, dir);
  std::filesystem::remove_all(dir);
  const std::string settings = consoleBytes(
      "Определение пауз по уровню: -50 дБ\n"
      "Продолжительность пауз не менее: 3.0 сек\n\n");
  EXPECT_EQ(2, run.status);
  ASSERT_GE(run.out.size(), settings.size());
  EXPECT_EQ(settings, run.out.substr(run.out.size() - settings.size()));
}

// The built program cuts where the built settings say: a pause of 114 quiet frames does not cut,
// one of 115 does, and a frame of samples at 5000 still ends a pause.
TEST(OtherSettings, KorvaneCutsByTheBuiltSettings) {
  constexpr size_t BLOCK = 416;
  const std::string dir = makeTempDir();
  const std::string input(10 * BLOCK, 'x');
  writeFile(dir + "/in.mp3", input);
  const RunResult run = runScripted({"in.mp3"}, dir, "0 q4608x114 l4608\n3 q4608x115\n");
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(input.substr(0, 3 * BLOCK), readFile(dir + "/001_in.mp3"));
  EXPECT_EQ(input.substr(3 * BLOCK), readFile(dir + "/002_in.mp3"));
  EXPECT_FALSE(fileExists(dir + "/003_in.mp3"));
  std::filesystem::remove_all(dir);
}

}  // namespace
