// The built korvane's console as people meet it: both streams in one pipe, several programs
// writing to one terminal, a reader that quits early. The pieces are the product: whatever
// happens to the console, they come out whole.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cut_fixture.h"
#include "run_program.h"

namespace {

constexpr size_t BLOCK = 416;

// Three pieces out of 60 blocks: cuts at blocks 10 and 30.
const char* const THREE_PIECES = "10 l4608 q4608x58\n30 l4608 q4608x58";

const char* const BANNER_TEXT =
    "\nРезка mp3-файлов на части по паузам. Предварительная версия 0.1\n"
    "Разработчики korvane, 2026. Свободная программа.\n\n"
    "---------------------------------------------------------------------------\n\n"
    "Определение пауз по уровню: -50 дБ\n"
    "Продолжительность пауз не менее: 1.5 сек\n\n";
const std::string TITLE =
    consoleBytes("\nРезка mp3-файлов на части по паузам. Предварительная версия 0.1\n");
const std::string SETTINGS = consoleBytes(
    "---------------------------------------------------------------------------\n\n"
    "Определение пауз по уровню: -50 дБ\n"
    "Продолжительность пауз не менее: 1.5 сек\n\n");

class ConsoleTexts : public CutDirectory {
 protected:
  const std::string input = randomBytes(60 * BLOCK + 9, 21);
  const std::string announcements =
      announced("001_in.mp3") + announced("002_in.mp3") + announced("003_in.mp3");

  void SetUp() override { writeFile(path("in.mp3"), input); }

  void expectThreeWholePieces(const std::string& why) const {
    EXPECT_EQ(input.substr(0, 10 * BLOCK), readFile(path("001_in.mp3"))) << why;
    EXPECT_EQ(input.substr(10 * BLOCK, 20 * BLOCK), readFile(path("002_in.mp3"))) << why;
    EXPECT_EQ(input.substr(30 * BLOCK), readFile(path("003_in.mp3"))) << why;
  }
};

// Read back from the log that write_log keeps: each write to the console, with its descriptor.
struct Write {
  int descriptor;
  std::string bytes;
};
std::vector<Write> writesIn(const std::string& log) {
  std::vector<Write> writes;
  size_t at = 0;
  while (at < log.size()) {
    const size_t lineEnd = log.find('\n', at);
    char* after = nullptr;
    const int descriptor = static_cast<int>(strtol(log.c_str() + at, &after, 10));
    const size_t length = strtoul(after, nullptr, 10);
    writes.push_back({descriptor, log.substr(lineEnd + 1, length)});
    at = lineEnd + 1 + length;
  }
  return writes;
}

TEST_F(ConsoleTexts, EachTextReachesTheSystemInOneWrite) {
  const RunResult run = runScripted(
      {"in.mp3"}, dir, THREE_PIECES,
      {std::string("LD_PRELOAD=") + WRITE_LOG_LIBRARY, "KORVANE_WRITE_LOG=" + path(".writes"),
       // a sanitizer's runtime would otherwise insist on coming first
       "ASAN_OPTIONS=verify_asan_link_order=0"});
  ASSERT_EQ(0, run.status);
  const std::vector<Write> writes = writesIn(readFile(path(".writes")));
  std::vector<std::string> out, err;
  for (const Write& write : writes) (write.descriptor == 1 ? out : err).push_back(write.bytes);
  // Title, credits, separator, level line, duration line: five texts, five writes.
  ASSERT_EQ(5u, out.size()) << run.out;
  EXPECT_EQ(TITLE, out[0]);
  EXPECT_EQ("\r\n\r\n", out[1].substr(out[1].size() - 4)) << "credits: one text, one write";
  EXPECT_EQ(SETTINGS, out[2] + out[3] + out[4]);
  EXPECT_EQ((std::vector<std::string>{announced("001_in.mp3"), announced("002_in.mp3"),
                                      announced("003_in.mp3")}),
            err)
      << "an announcement torn into several writes";
}

TEST_F(ConsoleTexts, BannerComesBeforeTheAnnouncementsInOnePipe) {
  const RunResult run = runScripted({"in.mp3"}, dir, THREE_PIECES, {}, Console::TOGETHER);
  EXPECT_EQ(0, run.status);
  ASSERT_GT(run.out.size(), announcements.size());
  EXPECT_EQ(TITLE, run.out.substr(0, TITLE.size())) << "the banner held back till the end";
  EXPECT_EQ(SETTINGS + announcements,
            run.out.substr(run.out.size() - SETTINGS.size() - announcements.size()));
  expectThreeWholePieces("both streams in one file");
}

TEST_F(ConsoleTexts, AConsoleThatGoesAwayDoesNotStopTheCut) {
  const struct {
    const char* fault;
    Console console;
  } cases[] = {
      {"a reader that quit (| head) killed the run", Console::CLOSED_PIPE},
      {"console texts written into a piece that took a closed stream's number", Console::CLOSED},
      {"a full console disk stopped the run", Console::FULL},
  };
  for (const auto& c : cases) {
    const RunResult run = runScripted({"in.mp3"}, dir, THREE_PIECES, {}, c.console);
    EXPECT_EQ(0, run.status) << c.fault;
    expectThreeWholePieces(c.fault);
    EXPECT_FALSE(fileExists(path("004_in.mp3"))) << c.fault;
  }
}

// A terminal that reads UTF-8 gets every text in UTF-8, the name as received; anything else, a
// terminal in another character set or a pipe or file in any locale, gets code page 866, as the
// scripts that read korvane's texts expect. Each stream is judged on its own.
TEST_F(ConsoleTexts, AUtf8TerminalGetsUtf8AndEveryOtherReaderCodePage866) {
  const std::string name = "лекция.mp3";  // UTF-8 bytes, to be passed on untouched in either form
  writeFile(path(name), input);
  // The texts korvane writes when it cuts name, in UTF-8 or in code page 866.
  const auto banner = [](bool utf8) {
    return utf8 ? terminalBytes(BANNER_TEXT) : consoleBytes(BANNER_TEXT);
  };
  const auto announcements = [&name](bool utf8) {
    const std::string created =
        utf8 ? terminalBytes("Создается файл ") : consoleBytes("Создается файл ");
    std::string all;
    for (const char* number : {"001_", "002_", "003_"}) all += created + number + name + "\r\r\n";
    return all;
  };
  const struct {
    const char* fault;
    std::vector<std::string> locale;
    Console console;
    bool utf8Out, utf8Err;
  } cases[] = {
      {"a UTF-8 terminal shown code page 866", {"LC_ALL=C.UTF-8"}, Console::TERMINAL, true, true},
      {"the character set taken from somewhere else than the locale",
       {"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"},
       Console::TERMINAL,
       true,
       true},
      {"a terminal in the C locale given UTF-8", {"LC_ALL=C"}, Console::TERMINAL, false, false},
      {"a file given UTF-8 because the locale is",
       {"LC_ALL=C.UTF-8"},
       Console::TOGETHER,
       false,
       false},
      {"standard error given UTF-8 because standard output is a terminal",
       {"LC_ALL=C.UTF-8"},
       Console::TERMINAL_OUT,
       true,
       false},
  };
  for (const auto& c : cases) {
    const RunResult run = runScripted({name}, dir, THREE_PIECES, c.locale, c.console);
    EXPECT_EQ(0, run.status) << c.fault;
    if (c.console == Console::TERMINAL_OUT) {
      EXPECT_EQ(banner(c.utf8Out), run.out) << c.fault;
      EXPECT_EQ(announcements(c.utf8Err), run.err) << c.fault;
    } else {
      EXPECT_EQ(banner(c.utf8Out) + announcements(c.utf8Err), run.out) << c.fault;
    }
  }
  // A failure's text with the name in it, on standard error, and the usage text.
  const RunResult missing =
      runScripted({"нет.mp3"}, dir, THREE_PIECES, {"LC_ALL=C.UTF-8"}, Console::TERMINAL);
  EXPECT_EQ(3, missing.status);
  EXPECT_EQ(terminalBytes(BANNER_TEXT) + terminalBytes("* Ошибка отрытия файла нет.mp3\r\n"),
            missing.out);
  const RunResult usage = runScripted({}, dir, THREE_PIECES, {"LC_ALL=C.UTF-8"}, Console::TERMINAL);
  EXPECT_EQ(2, usage.status);
  EXPECT_EQ(terminalBytes(BANNER_TEXT) + terminalBytes("Использование: korvane file.mp3\r\n"),
            usage.out);
}

// The real decoder on bytes that look like layer II joint stereo with its stereo boundary past the
// sideband limit: libmpg123 warns of each such frame on standard error, however quiet it is told
// to be. Nothing but korvane's own texts may reach the console.
TEST_F(ConsoleTexts, NothingButItsOwnTexts) {
  std::string frames;
  for (int i = 0; i < 8; ++i) {
    frames += std::string("\xFF\xFD\x14\x70", 4);  // 32 kbit/s, 48 kHz, joint stereo, bound 16
    frames += std::string(92, '\0');
  }
  writeFile(path("js.mp3"), frames);
  const RunResult run = runProgram(KORVANE_PROGRAM, {"js.mp3"}, dir);
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(announced("001_js.mp3"), run.err);
  EXPECT_EQ(frames, readFile(path("001_js.mp3")));
}

}  // namespace
