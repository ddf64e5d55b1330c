// The built korvane on an input of more than 4 GiB, with cuts past 2^31 and 2^32 bytes, placed
// by the scripted decoder. The input is a sparse file and costs no disk. The first test sends the
// two big pieces to /dev/null and runs in every build; the second keeps them, so it writes 4.3 GB
// and runs only when asked: KORVANE_HUGE_TEST=1 ctest -R HugeInput
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "cut_fixture.h"
#include "run_program.h"

namespace {

constexpr uint64_t BLOCK = 416;
constexpr uint64_t GIBIBYTE = uint64_t{1} << 30;
constexpr uint64_t FIRST_CUT = 5200000;    // block at byte 2,163,200,000: past 2^31
constexpr uint64_t SECOND_CUT = 10400000;  // block at byte 4,326,400,000: past 2^32
constexpr uint64_t LAST_PIECE = 100123;    // ends in a short block
constexpr uint64_t INPUT_SIZE = SECOND_CUT * BLOCK + LAST_PIECE;
// The file's own helpers below place bytes past 2^32 through off_t, which is 64 bits on 32-bit
// systems only as the build asks for it (_FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "a 32-bit off_t cannot reach the cuts");

// True when the files named in pieces, laid end to end, hold exactly the bytes of the file input;
// read a mebibyte at a time, never whole.
bool sameBytes(const std::string& input, const std::vector<std::string>& pieces) {
  FILE* whole = fopen(input.c_str(), "rb");
  if (whole == nullptr) return false;
  std::vector<char> expected(1 << 20), actual(1 << 20);
  bool same = true;
  for (const std::string& name : pieces) {
    FILE* piece = fopen(name.c_str(), "rb");
    if (piece == nullptr) return false;
    for (size_t n; same && (n = fread(actual.data(), 1, actual.size(), piece)) > 0;)
      same = fread(expected.data(), 1, n, whole) == n &&
             memcmp(expected.data(), actual.data(), n) == 0;
    (void)fclose(piece);
  }
  same = same && fgetc(whole) == EOF;
  (void)fclose(whole);
  return same;
}

class HugeInput : public CutDirectory {
 protected:
  // Makes in.mp3: zeros, with random stretches across the cuts, 2^31, 2^32 and the end, where a
  // position or size cut down to 32 bits would put the wrong bytes.
  void makeInput() {
    const int file = open(path("in.mp3").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(0, ftruncate(file, static_cast<off_t>(INPUT_SIZE)));
    std::mt19937 generator(12);
    std::vector<char> stretch(1 << 15);
    for (uint64_t middle : {uint64_t{0} + stretch.size() / 2, FIRST_CUT * BLOCK, 2 * GIBIBYTE,
                            4 * GIBIBYTE, SECOND_CUT * BLOCK, INPUT_SIZE - stretch.size() / 2}) {
      for (char& byte : stretch) byte = static_cast<char>(generator());
      const off_t at = static_cast<off_t>(middle - stretch.size() / 2);
      ASSERT_EQ(static_cast<ssize_t>(stretch.size()),
                pwrite(file, stretch.data(), stretch.size(), at));
    }
    ASSERT_EQ(0, close(file));
  }

  RunResult cut() {
    return runScripted({"in.mp3"}, dir, "5200000 l4608 q4608x58\n10400000 l4608 q4608x58\n");
  }

  const std::string announcements =
      announced("001_in.mp3") + announced("002_in.mp3") + announced("003_in.mp3");
};

TEST_F(HugeInput, CutsPast2To31And2To32) {
  ASSERT_NO_FATAL_FAILURE(makeInput());
  std::filesystem::create_symlink("/dev/null", path("001_in.mp3"));
  std::filesystem::create_symlink("/dev/null", path("002_in.mp3"));
  const RunResult run = cut();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(announcements, run.err);
  std::string tail(LAST_PIECE, '\0');
  const int file = open(path("in.mp3").c_str(), O_RDONLY);
  ASSERT_EQ(static_cast<ssize_t>(LAST_PIECE),
            pread(file, &tail[0], LAST_PIECE, static_cast<off_t>(SECOND_CUT * BLOCK)));
  (void)close(file);
  EXPECT_TRUE(tail == readFile(path("003_in.mp3"))) << "the last piece is not the input's end";
}

TEST_F(HugeInput, GivesTheWholeInputBack) {
  if (getenv("KORVANE_HUGE_TEST") == nullptr)
    GTEST_SKIP() << "writes 4.3 GB: KORVANE_HUGE_TEST=1 runs it";
  ASSERT_NO_FATAL_FAILURE(makeInput());
  const RunResult run = cut();
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(announcements, run.err);
  const std::vector<std::string> pieces = {path("001_in.mp3"), path("002_in.mp3"),
                                           path("003_in.mp3")};
  const uint64_t sizes[] = {FIRST_CUT * BLOCK, (SECOND_CUT - FIRST_CUT) * BLOCK, LAST_PIECE};
  for (size_t i = 0; i < pieces.size(); ++i)
    EXPECT_EQ(sizes[i], std::filesystem::file_size(pieces[i])) << pieces[i];
  EXPECT_TRUE(sameBytes(path("in.mp3"), pieces));
}

}  // namespace
