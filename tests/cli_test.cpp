// The built korvane, run with the scripted decoder in front of the real one, so that each test
// chooses where the pauses fall in input that is not MP3 at all.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cut_fixture.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t BLOCK = 416;  // every piece but the last is whole blocks of this size

const std::string TITLE = "\nРезка mp3-файлов на части по паузам. Предварительная версия 0.1\n";
const std::string SETTINGS =
    "---------------------------------------------------------------------------\n\n"
    "Определение пауз по уровню: -50 дБ\n"
    "Продолжительность пауз не менее: 1.5 сек\n\n";

class Cutter : public CutDirectory {
 protected:
  // Runs korvane in dir with the scripted decoder reading script, logging its calls.
  RunResult cut(const std::vector<std::string>& args, const std::string& script = "") {
    return runScripted(args, dir, script, {"KORVANE_DECODER_LOG=" + path(".log")});
  }

  // The decoder calls of the runs so far, one per line; blocks as a count.
  std::string decoderCalls() const {
    std::string log = readFile(path(".log")), calls;
    size_t blocks = 0, start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = log.substr(start, end - start);
      if (line.compare(0, 6, "block ") == 0) {
        ++blocks;
        continue;
      }
      if (blocks > 0) calls += std::to_string(blocks) + " blocks\n";
      blocks = 0;
      calls += line + "\n";
    }
    return calls;
  }

  // Sizes of the pieces 001_name, 002_name, ... as far as they go; joined holds their bytes.
  std::vector<size_t> pieces(const std::string& name, std::string* joined = nullptr) const {
    std::vector<size_t> sizes;
    for (int number = 1;; ++number) {
      char prefix[16];
      snprintf(prefix, sizeof prefix, "%03d_", number);
      if (!fileExists(path(prefix + name))) return sizes;
      const std::string bytes = readFile(path(prefix + name));
      sizes.push_back(bytes.size());
      if (joined != nullptr) *joined += bytes;
    }
  }
};

TEST_F(Cutter, BannerIsExactCodePage866WithCrLf) {
  const RunResult run = cut({});
  const std::string head = consoleBytes(TITLE), tail = consoleBytes(SETTINGS);
  EXPECT_EQ(std::string("\r\n\x90\xA5\xA7\xAA\xA0", 7), run.out.substr(0, 7));
  ASSERT_GT(run.out.size(), head.size() + tail.size());
  EXPECT_EQ(head, run.out.substr(0, head.size()));
  EXPECT_EQ(tail, run.out.substr(run.out.size() - tail.size()));
  const std::string credits =
      run.out.substr(head.size(), run.out.size() - head.size() - tail.size());
  EXPECT_EQ("\r\n\r\n", credits.substr(credits.size() - 4)) << "one line, then an empty line";
  EXPECT_EQ(credits.find('\n'), credits.size() - 3) << "credits are a single line";
  EXPECT_EQ(run.out, cut({"missing.mp3"}).out) << "the banner is the same in every run";
}

TEST_F(Cutter, RefusesAWrongArgumentCountBeforeTouchingAnything) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a.mp3", "b.mp3"}}) {
    writeFile(path("a.mp3"), randomBytes(1000));
    const RunResult run = cut(args);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(std::string("\x88\xE1\xAF", 3), run.err.substr(0, 3)) << "\"Исп\" in code page 866";
    EXPECT_EQ(consoleBytes("Использование: korvane file.mp3\r\n"), run.err);
    EXPECT_EQ("\r\r\n", run.err.substr(run.err.size() - 3));
    EXPECT_FALSE(fileExists(path("001_a.mp3")));
    EXPECT_EQ("", decoderCalls()) << "the decoder is not even initialised";
  }
}

TEST_F(Cutter, ReportsAnInputThatCannotBeOpened) {
  fs::create_directory(path("folder.mp3"));
  for (const char* name : {"missing.mp3", "folder.mp3", "two\nlines.mp3"}) {
    const RunResult run = cut({name});
    EXPECT_EQ(3, run.status) << name;
    EXPECT_EQ(consoleBytes(std::string("* Ошибка отрытия файла ") + name + "\r\n"), run.err)
        << name;
    EXPECT_EQ(std::vector<size_t>{}, pieces(name)) << name;
  }
}

// Without a decoder no pause is found: the whole input would pass for one piece.
TEST_F(Cutter, ReportsADecoderThatCannotStart) {
  writeFile(path("in.mp3"), randomBytes(5000));
  for (const char* name : {"in.mp3", "missing.mp3"}) {
    fs::remove(path(".log"));
    const RunResult run = cut({name}, "init-fails\n* q4608x58");
    EXPECT_EQ(3, run.status) << name;
    EXPECT_EQ(consoleBytes("* Ошибка инициализации декодера\r\n"), run.err) << name;
    EXPECT_EQ("\r\r\n", run.err.substr(run.err.size() - 3)) << name;
    EXPECT_EQ(std::vector<size_t>{}, pieces(name)) << name;
    EXPECT_EQ("init\n", decoderCalls()) << name << ": nothing read, nothing to release";
  }
}

TEST_F(Cutter, CopiesEveryBlockWhenNoFrameIsDecoded) {
  const struct {
    const char* fault;
    size_t length;
    std::string calls;
  } cases[] = {
      {"an empty input makes no empty piece", 0, "init\ndeinit\n"},
      {"a single short block lost", 300, "init\n1 blocks\ndeinit\n"},
      {"the last short block lost", BLOCK * 25 + 7, "init\n26 blocks\ndeinit\n"},
      {"an input of whole blocks read wrong", BLOCK * 25, "init\n25 blocks\ndeinit\n"},
  };
  for (const auto& c : cases) {
    fs::remove(path(".log"));
    const std::string input = randomBytes(c.length);
    writeFile(path("in.mp3"), input);
    const RunResult run = cut({"in.mp3"});
    std::string joined;
    EXPECT_EQ(0, run.status) << c.fault;
    EXPECT_EQ(announced("001_in.mp3"), run.err) << c.fault;
    EXPECT_EQ(std::vector<size_t>{c.length}, pieces("in.mp3", &joined)) << c.fault;
    EXPECT_EQ(input, joined) << c.fault;
    EXPECT_EQ(c.calls, decoderCalls()) << c.fault;
  }
}

// The block during whose decoding the pause reaches 1.5 s opens the new piece.
TEST_F(Cutter, CutsBeforeTheBlockThatCompletesThePause) {
  const struct {
    const char* fault;
    std::string script;
    std::vector<size_t> sizes;
  } cases[] = {
      {"cut block written into the old piece", "7 q4608x58", {7 * BLOCK, 13 * BLOCK + 100}},
      {"frames spread over blocks not added up",
       "3 q4608x30\n4 q4608x28",
       {4 * BLOCK, 16 * BLOCK + 100}},
      {"a loud frame does not end the pause",
       "0 l4608\n1 q4608x57\n2 l4608 q4608x57",
       {20 * BLOCK + 100}},
      {"a second cut in one pause",
       "2 l4608 q4608x200\n3-9 q4608x10",
       {2 * BLOCK, 18 * BLOCK + 100}},
      {"two runs begun in one block cut twice",
       "5 l4608 q4608x58 l4608 q4608x58",
       {5 * BLOCK, 15 * BLOCK + 100}},
      {"a piece of a single block lost",
       "5 l4608 q4608x58\n6 l4608 q4608x58",
       {5 * BLOCK, 416, 14 * BLOCK + 100}},
      {"a pause at the very start makes an empty first piece", "0 q4608x58", {0, 20 * BLOCK + 100}},
  };
  for (const auto& c : cases) {
    const std::string input = randomBytes(20 * BLOCK + 100, 7);
    writeFile(path("in.mp3"), input);
    const RunResult run = cut({"in.mp3"}, c.script);
    std::string joined, expectedErr;
    for (size_t i = 1; i <= c.sizes.size(); ++i)
      expectedErr += announced("00" + std::to_string(i) + "_in.mp3");
    EXPECT_EQ(0, run.status) << c.fault;
    EXPECT_EQ(expectedErr, run.err) << c.fault;
    EXPECT_EQ(c.sizes, pieces("in.mp3", &joined)) << c.fault;
    EXPECT_EQ(input, joined) << c.fault;
    for (int i = 1; i <= 9; ++i) fs::remove(path("00" + std::to_string(i) + "_in.mp3"));
  }
  EXPECT_EQ(std::string::npos, readFile(path(".log")).find("misuse")) << readFile(path(".log"));
}

TEST_F(Cutter, NumbersPiecesPast999AndReplacesOldOnes) {
  const std::string input = randomBytes(999 * BLOCK + 1, 3);
  writeFile(path("x.mp3"), input);
  writeFile(path("002_x.mp3"), randomBytes(5000, 4));
  writeFile(path("1001_x.mp3"), "old");
  // Every block has a loud frame and then a whole pause, so every block opens a piece.
  const RunResult run = cut({"x.mp3"}, "* l4608 q4608x58");
  EXPECT_EQ(0, run.status);
  std::string joined;
  const std::vector<size_t> sizes = pieces("x.mp3", &joined);
  ASSERT_EQ(1001u, sizes.size());
  EXPECT_EQ(0u, sizes[0]);
  EXPECT_EQ(416u, sizes[1]) << "an existing piece is replaced, not appended to";
  EXPECT_EQ(1u, sizes[1000]);
  EXPECT_EQ(input, joined);
  EXPECT_TRUE(fileExists(path("1000_x.mp3")));
  EXPECT_EQ(announced("999_x.mp3") + announced("1000_x.mp3") + announced("1001_x.mp3"),
            run.err.substr(run.err.size() - 3 * announced("1000_x.mp3").size() + 1));
}

TEST_F(Cutter, PrefixesTheWholeArgumentDirectoryPartIncluded) {
  fs::create_directory(path("music"));
  const std::string input = randomBytes(10 * BLOCK, 5);
  writeFile(path("music/song.mp3"), input);

  RunResult run = cut({"music/song.mp3"}, "4 q4608x58");
  EXPECT_EQ(3, run.status) << "001_music does not exist";
  EXPECT_EQ(pieceFailed("001_music/song.mp3"), run.err);
  EXPECT_EQ("init\ndeinit\n", decoderCalls()) << "no block read before the first piece exists";

  // The first piece fits, the second has no folder: the run stops at that cut.
  fs::create_directory(path("001_music"));
  run = cut({"music/song.mp3"}, "4 l4608 q4608x58");
  EXPECT_EQ(3, run.status);
  EXPECT_EQ(announced("001_music/song.mp3") + pieceFailed("002_music/song.mp3"), run.err);
  EXPECT_EQ(input.substr(0, 4 * BLOCK), readFile(path("001_music/song.mp3")));
}

TEST_F(Cutter, NamesOfAnyLength) {
  const std::string folder(200, 'd'), file(200, 'f');
  const std::string arg = folder + "/" + file;
  fs::create_directory(path(folder));
  fs::create_directory(path("001_" + folder));
  const std::string input = randomBytes(3000, 6);
  writeFile(path(arg), input);
  RunResult run = cut({arg}, "3 q4608x58");
  EXPECT_EQ(3, run.status);
  EXPECT_EQ(announced("001_" + arg) + pieceFailed("002_" + arg), run.err) << "names cut short";
  EXPECT_EQ(input.substr(0, 3 * BLOCK), readFile(path("001_" + arg)));
}

TEST_F(Cutter, StopsWithStatus3WhenAPieceCannotBeMade) {
  const std::string input = randomBytes(30 * BLOCK, 8);
  writeFile(path("in.mp3"), input);
  const struct {
    const char* fault;
    const char* blocker;  // what stands where piece 002 goes
    std::string err;
  } cases[] = {
      {"a folder in the way not reported", "folder", pieceFailed("002_in.mp3")},
      {"the input itself overwritten through a link", "link to input", pieceFailed("002_in.mp3")},
      {"the input itself overwritten through a hard link", "hard link to input",
       pieceFailed("002_in.mp3")},
      {"a full disk not reported", "link to /dev/full", writeFailed("002_in.mp3")},
  };
  for (const auto& c : cases) {
    const std::string blocker = c.blocker;
    fs::remove_all(path("002_in.mp3"));
    if (blocker == "folder") fs::create_directory(path("002_in.mp3"));
    if (blocker == "link to input") fs::create_symlink("in.mp3", path("002_in.mp3"));
    if (blocker == "hard link to input") fs::create_hard_link(path("in.mp3"), path("002_in.mp3"));
    if (blocker == "link to /dev/full") fs::create_symlink("/dev/full", path("002_in.mp3"));
    const RunResult run = cut({"in.mp3"}, "10 q4608x58");
    EXPECT_EQ(3, run.status) << c.fault;
    EXPECT_EQ(announced("001_in.mp3") +
                  (blocker == "link to /dev/full" ? announced("002_in.mp3") : "") + c.err,
              run.err)
        << c.fault;
    EXPECT_EQ(input.substr(0, 10 * BLOCK), readFile(path("001_in.mp3"))) << c.fault;
    EXPECT_EQ(input, readFile(path("in.mp3"))) << c.fault;
  }
}

// A decoder that fails finds no more pauses: the rest of the input would pass for one piece.
// The run stops at the block it failed on, which no piece receives, with the pieces before whole.
TEST_F(Cutter, StopsWithStatus3WhenTheDecoderFails) {
  const std::string input = randomBytes(30 * BLOCK, 9);
  writeFile(path("in.mp3"), input);
  const std::string failed = consoleBytes("* Ошибка декодирования файла in.mp3\r\n");
  const struct {
    const char* fault;
    const char* script;
    std::vector<size_t> sizes;
    std::string err;
    size_t blocksRead;
  } cases[] = {
      {"a failure taken for no frame",
       "10 l4608 q4608x58\n15 f",
       {10 * BLOCK, 5 * BLOCK},
       announced("001_in.mp3") + announced("002_in.mp3") + failed,
       16},
      {"the cut decided by the failing block's earlier frames not made",
       "10 l4608 q4608x30\n11 q4608x28 f",
       {11 * BLOCK, 0},
       announced("001_in.mp3") + announced("002_in.mp3") + failed,
       12},
      {"a failure on the first block", "0 f", {0}, announced("001_in.mp3") + failed, 1},
      {"a failure after the block's first frame",
       "4 l4608 f\n5 q4608x58",
       {4 * BLOCK},
       announced("001_in.mp3") + failed,
       5},
  };
  for (const auto& c : cases) {
    for (int i = 1; i <= 3; ++i) fs::remove(path("00" + std::to_string(i) + "_in.mp3"));
    fs::remove(path(".log"));
    const RunResult run = cut({"in.mp3"}, c.script);
    std::string joined;
    EXPECT_EQ(3, run.status) << c.fault;
    EXPECT_EQ(c.err, run.err) << c.fault;
    EXPECT_EQ(c.sizes, pieces("in.mp3", &joined)) << c.fault;
    EXPECT_EQ(input.substr(0, joined.size()), joined) << c.fault;
    EXPECT_EQ("init\n" + std::to_string(c.blocksRead) + " blocks\ndeinit\n", decoderCalls())
        << c.fault << ": read on after the failure";
  }
}

TEST_F(Cutter, ReportsAFullDiskOnTheFirstPiece) {
  writeFile(path("in.mp3"), randomBytes(100));
  fs::create_symlink("/dev/full", path("001_in.mp3"));
  const RunResult run = cut({"in.mp3"});
  EXPECT_EQ(3, run.status) << "a lost piece passed for success";
  EXPECT_EQ(announced("001_in.mp3") + writeFailed("001_in.mp3"), run.err);
}

TEST_F(Cutter, ReportsAnInputThatFailsToRead) {
  // It opens, but reading at offset 0 fails: nothing is mapped there.
  fs::create_symlink("/proc/self/mem", path("mem.mp3"));
  const RunResult run = cut({"mem.mp3"});
  EXPECT_EQ(3, run.status) << "a failed read passed for the end of the input";
  EXPECT_EQ(announced("001_mem.mp3") + consoleBytes("* Ошибка чтения файла mem.mp3\r\n"), run.err);
}

// The built korvane with its own decoder library, on real MP3s: tones with quiet gaps.
TEST_F(Cutter, CutsRealMp3sOnceTheirPausesLastTheCountedSecondAndAHalf) {
  const struct {
    const char* name;
    double pauseStart;   // seconds of audio before the pause that cuts
    double pauseToCut;   // real seconds of quiet a cut needs for this rate and channel count
    int bytesPerSecond;  // of the constant-bitrate stream
    size_t cutBlock;
  } cases[] = {
      // 4608-byte frames: 58 quiet frames are 1.515 s. The 1 s gap after the second tone is no
      // pause.
      {"stereo44.mp3", 1.0, 1.515, 8000, 49},
      // 2304-byte frames count half as fast: the 2.5 s gap is no pause, the 3.6 s gap cuts at 3 s.
      {"mono44.mp3", 4.5, 3.004, 4000, 72},
      {"stereo22.mp3", 4.5, 3.004, 4000, 73},
      // Layer II at 48 kHz: 58 frames of 1152 instants are 1.392 s of real time.
      {"layer2.mp3", 1.0, 1.392, 8000, 46},
  };
  for (const auto& c : cases) {
    const std::string input = readFile(std::string(TEST_DATA_DIR) + "/" + c.name);
    writeFile(path(c.name), input);
    const RunResult run = runProgram(KORVANE_PROGRAM, {c.name}, dir);
    std::string joined;
    EXPECT_EQ(0, run.status) << c.name;
    EXPECT_EQ(announced(std::string("001_") + c.name) + announced(std::string("002_") + c.name),
              run.err)
        << c.name << ": one cut and nothing else on the console";
    EXPECT_EQ(consoleBytes(SETTINGS),
              run.out.substr(run.out.size() - consoleBytes(SETTINGS).size()))
        << c.name << ": nothing after the settings on standard output";
    const std::vector<size_t> sizes = pieces(c.name, &joined);
    EXPECT_EQ(input, joined) << c.name;
    ASSERT_EQ(2u, sizes.size()) << c.name;
    EXPECT_EQ(BLOCK * c.cutBlock, sizes[0]) << c.name;
    // Where the cut should fall in time, give or take LAME's delay and its header frame.
    const double cutSecond = static_cast<double>(sizes[0]) / c.bytesPerSecond;
    EXPECT_NEAR(c.pauseStart + c.pauseToCut, cutSecond, 0.1) << c.name;
  }
}

}  // namespace
