// The parallel scan against the pump, through the built programs with the real decoder: an input
// cut with KORVANE_THREADS=1 and with several threads gives the same pieces, the same bytes on
// the console and the same status. korvane_small_chunks scans in 5-block stretches, so that in
// these small inputs the boundaries between decoders fall everywhere; korvane itself scans only
// inputs of 3.4 MB or more.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "cut_fixture.h"
#include "decoder/decoder.h"
#include "reviewed_release.h"
#include "run_program.h"

namespace {

constexpr size_t BLOCK = 416;
const std::string KORVANE = KORVANE_PROGRAM;
const std::string SMALL_CHUNKS = SMALL_CHUNKS_PROGRAM;
// Believes none of its later decoders: at their first frame its first decoder decodes on to it,
// and the pump takes the rest from there, wherever in a stretch that falls.
const std::string DOUBTFUL = DOUBTFUL_PROGRAM;
// Holds 210 frames to a list: its stretches' frames overflow, and the merge decodes on.
const std::string CRAMPED = CRAMPED_PROGRAM;
// Stretches of 96 blocks: its boundaries have room to move to where the stream uses every part.
const std::string LONG_STRETCHES = LONG_STRETCHES_PROGRAM;

std::string fixture(const std::string& name) {
  return readFile(std::string(TEST_DATA_DIR) + "/" + name);
}

std::string repeated(const std::string& bytes, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += bytes;
  return out;
}

// An ID3v2 tag around payload: the sequential decoder skips it by the size in its header, while a
// decoder that begins inside it finds whatever frames the payload holds. With a footer, which
// repeats the header after the payload; declaring a size other than the payload's when given one.
std::string id3Tag(const std::string& payload, bool footer = false, size_t declared = 0) {
  const size_t size = declared != 0 ? declared : payload.size();
  std::string fields("\x04\x00", 2);
  fields += footer ? '\x10' : '\0';
  for (int shift = 21; shift >= 0; shift -= 7) fields += static_cast<char>((size >> shift) & 0x7F);
  return "ID3" + fields + payload + (footer ? "3DI" + fields : "");
}

// Every frame a decoder fed the whole input from its start hands out, as it describes them.
std::vector<DecodedFrame> framesOf(const std::string& input) {
  DecoderState decoder = {nullptr};
  EXPECT_EQ(0, InitDecoder(&decoder));
  std::vector<DecodedFrame> frames;
  unsigned char pcm[4608];
  for (size_t at = 0; at < input.size(); at += BLOCK) {
    const auto* block = reinterpret_cast<const unsigned char*>(input.data() + at);
    const auto length = static_cast<int32_t>(std::min(BLOCK, input.size() - at));
    int32_t bytes = 0;
    for (int32_t result = decodeBuf(&decoder, block, length, pcm, sizeof pcm, &bytes); result == 0;
         result = decodeBuf(&decoder, nullptr, 0, pcm, sizeof pcm, &bytes)) {
      DecodedFrame frame = {0, 0, -1};
      EXPECT_EQ(0, DescribeDecodedFrame(&decoder, &frame));
      frames.push_back(frame);
    }
  }
  (void)DeinitDecoder(&decoder);
  return frames;
}

// Every format of the fixtures one after another: the stream changes layer, rate and channels.
std::string formatsInTurn() {
  return fixture("stereo44.mp3") + fixture("mono44.mp3") + fixture("layer2.mp3") +
         fixture("stereo22.mp3") + fixture("mono8.mp3") + readFile(DEMO_MP3) +
         fixture("mono44.mp3") + fixture("stereo44.mp3");
}

// What one run left: its status, its console, and every file in its directory but the input.
struct Outcome {
  int status;
  std::string out, err;
  std::map<std::string, std::string> files;

  bool operator==(const Outcome& other) const {
    return status == other.status && out == other.out && err == other.err && files == other.files;
  }
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome) {
  stream << "status " << outcome.status << ", " << outcome.err.size() << " bytes on stderr, files";
  for (const auto& file : outcome.files) stream << " " << file.first << ":" << file.second.size();
  return stream;
}

class ParallelScan : public CutDirectory {
 protected:
  // Frames whose answers runs took from later decoders, and how many of them were unsure, over
  // the test's runs: comparisons in which no later decoder was taken show nothing.
  long long laterFrames = 0, unsureFrames = 0;
  // Where in the input the latest run's last frame from a later decoder began: -1 for none.
  long long furthestLater = -1;
  void expectLaterFramesTaken() {
    std::cout << "frames taken from later decoders: " << laterFrames << ", unsure " << unsureFrames
              << "\n";
    RecordProperty("laterFrames", std::to_string(laterFrames));
    EXPECT_GT(laterFrames, 0) << "no run took a frame from a later decoder";
  }

  // Cuts input as in.mp3 in a fresh directory with the program and KORVANE_THREADS=threads, and
  // the settings in env; prepare may add to the directory first; no file it writes may grow past
  // fileSizeLimit.
  Outcome cut(
      const std::string& program, const std::string& input, const std::string& threads,
      Console console = Console::APART, const std::function<void()>& prepare = [] {},
      rlim_t fileSizeLimit = RLIM_INFINITY, std::vector<std::string> env = {}) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    writeFile(path("in.mp3"), input);
    prepare();
    struct rlimit saved;
    EXPECT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
    struct rlimit limited = saved;
    limited.rlim_cur = std::min(fileSizeLimit, saved.rlim_max);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    const std::string report = dir + ".oracle";
    std::filesystem::remove(report);
    // Not under a preloaded decoder that fails on a count of calls: the check's own decoding
    // would count too.
    const bool preloads = std::any_of(env.begin(), env.end(), [](const std::string& setting) {
      return setting.rfind("LD_PRELOAD=", 0) == 0;
    });
    env.push_back("KORVANE_THREADS=" + threads);
    if (!preloads) env.push_back("KORVANE_ORACLE_REPORT=" + report);
    const RunResult run = runProgram(program, {"in.mp3"}, dir, env, console);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &saved));
    // The test programs check every frame a later decoder gave against the run's own decoder's.
    long long later = 0, unsure = 0, differing = 0;
    furthestLater = -1;
    if (std::filesystem::exists(report)) {
      const std::string counts = readFile(report);
      EXPECT_EQ(4, sscanf(counts.c_str(), "later %lld unsure %lld differing %lld furthest %lld",
                          &later, &unsure, &differing, &furthestLater))
          << counts;
      EXPECT_EQ(0, differing) << counts;
      laterFrames += later;
      unsureFrames += unsure;
      std::filesystem::remove(report);
    }
    Outcome outcome{run.status, run.out, run.err, {}};
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name == "in.mp3") continue;
      outcome.files[name] = entry.is_regular_file() ? readFile(entry.path().string()) : "(dir)";
    }
    return outcome;
  }
};

// Without the decoder library's promise the programs cut with one thread whatever they are told,
// and every comparison below would hold without showing anything.
TEST(ParallelDecoding, IsPromisedByTheDecoderLibraryHere) {
  SKIP_UNLESS_RELEASE_REVIEWED();
  EXPECT_EQ(2, ParallelDecoding());
}

// The promise holds for the libmpg123 releases that were reviewed, and for no other, however
// like them: 1.30 has the same interface version and entry points as 1.31, and a routine of the
// same name; a later release names itself, but not as one reviewed. The run's decoding then goes
// by the other library's code (preloaded, it is found first). A release that cannot name itself
// (1.31) is known by its file, so a file that differs in a single byte is another build; one that
// names itself (1.32 on) is known by its name, whatever the file.
TEST(ParallelDecoding, IsRefusedForAnyOtherBuild) {
  SKIP_UNLESS_RELEASE_REVIEWED();
  void* library = dlopen(MPG123_LIBRARY, RTLD_LAZY);
  ASSERT_NE(nullptr, library) << dlerror();
  const bool named = dlsym(library, "mpg123_distversion") != nullptr;
  dlclose(library);
  const std::string dir = makeTempDir();
  // Every byte of the reviewed release's file, and one more: it loads and decodes as well.
  const std::string rebuilt = dir + "/libmpg123.so.0";
  writeFile(rebuilt, readFile(MPG123_LIBRARY) + std::string(1, '\0'));
  const struct {
    const char* fault;
    std::string preload;
    int promise;
  } cases[] = {
      {"the reviewed release refused", "", 2},
      {"a build of another release with the same interface promised", FAKE_MPG123, 0},
      {"a release that names itself as none reviewed promised", FAKE_MPG123_NAMED, 0},
      {named ? "a rebuilt file of a release that names itself refused"
             : "a build that differs in a single byte promised",
       rebuilt, named ? 2 : 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = {"ASAN_OPTIONS=verify_asan_link_order=0"};
    if (!c.preload.empty()) env.push_back("LD_PRELOAD=" + c.preload);
    EXPECT_EQ(c.promise, runProgram(PARALLEL_PROMISE, {}, dir, env).status) << c.fault;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ParallelScan, GivesWhatThePumpGives) {
  const std::string turns = formatsInTurn();
  const std::string demo = readFile(DEMO_MP3);
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"formats in turn", turns},
      {"formats in turn, a byte flipped every 700",
       [&] {
         std::string damaged = turns;
         for (size_t i = 350; i < damaged.size(); i += 700)
           damaged[i] = static_cast<char>(~damaged[i]);
         return damaged;
       }()},
      {"an ID3v2 tag in the middle that holds other frames",
       fixture("stereo44.mp3") + id3Tag(fixture("mono44.mp3") + fixture("layer2.mp3")) +
           fixture("stereo44.mp3")},
      {"junk between the frames", demo + randomBytes(9000, 5) + demo + randomBytes(417, 6) + demo},
      {"no frames at all", randomBytes(60 * BLOCK, 7)},
      {"whole blocks and one byte more", turns.substr(0, 150 * BLOCK + 1)},
      {"a single block", demo.substr(0, BLOCK)},
      // Each of these once cut otherwise with several threads than with one.
      {"layer III after layer II keeps what it had before", fixture("layer3_after_layer2.mp3")},
      {"a decoder taken in layer II has not layer III's overlap",
       fixture("overlap_after_layer2.mp3")},
      {"free-format frame sizes learnt once", fixture("freeformat_sizes.mp3")},
      {"many unsure frames, two frames to a block", fixture("fragile_clicks.mp3")},
      // The run is handed to the pump after a stretch whose decoder began at block 0: the pump
      // must go on with that decoder, not with the run's first, parked elsewhere.
      {"the pump goes on with the decoder that stands there",
       readFile(std::string(FUZZ_REGRESSIONS_DIR) +
                "/parallel_fuzzer/resume-after-junk-with-another-first-format")},
      // 114 frames of 32 bytes handed out while one block is taken, after junk: more than end in
      // a block, once taken for a failed read.
      {"frames of earlier blocks handed out at once",
       readFile(std::string(FUZZ_REGRESSIONS_DIR) +
                "/parallel_fuzzer/frames-of-earlier-blocks-handed-out-at-once")},
      // The run's own decoder holds the rest of the input for a free-format frame's size, past
      // the stretch it decoded: needed again, it stands past every frame decided, once taken for
      // a read failure.
      {"the run's own decoder gives no frame past its stretch",
       readFile(std::string(FUZZ_REGRESSIONS_DIR) +
                "/parallel_fuzzer/exact-decoder-stuck-past-every-frame-decided")},
  };
  for (const auto& c : cases) {
    const Outcome pump = cut(SMALL_CHUNKS, c.input, "1");
    ASSERT_EQ(0, pump.status) << c.what;
    for (const char* threads : {"2", "3", "8"})
      EXPECT_EQ(pump, cut(SMALL_CHUNKS, c.input, threads))
          << c.what << ", " << threads << " threads";
    EXPECT_EQ(pump, cut(DOUBTFUL, c.input, "3")) << c.what << ", handed to the pump";
    for (const char* threads : {"2", "8"})
      EXPECT_EQ(pump, cut(CRAMPED, c.input, threads)) << c.what << ", lists overflowing";
  }
  expectLaterFramesTaken();
}

// Inputs on which a decoder that began later agrees with its predecessor on every frame it is
// shown, and still is not in the state of the run's own decoder (tests/data/make_crafted.py).
TEST_F(ParallelScan, TakesALaterDecoderOnlyWhereItMustBeRight) {
  const struct {
    const char* what;
    const char* name;
    size_t pieces;  // what the pump makes of it: the fixture still shows what it was made for
  } cases[] = {
      // A later decoder never learnt the free-format frame size and steps over the lone frame; the
      // run's own decoder, asked about the frames after the gap, must give the lone one too.
      {"a lone free-format frame between two pauses", "freeformat_lone_frame.mp3", 3},
      // Frames of the same blocks, lengths and loudness, but at other places in the input.
      {"a second chain of headers inside the frames", "two_chains.mp3", 3},
      // Frames that decode to zeros leave the loud frame's tail in the synthesis of the decoder
      // that played it, and only in that one.
      {"a long run of frames that do not decode", "undecodable_run.mp3", 3},
      {"a long run of layer III frames whose side info is refused", "refused_side_info.mp3", 3},
      // Frames that reach back further than the frame before holds read the bytes that frames
      // long before left in front of its buffer: 0xFF in the run's own decoder, zeros in a later.
      {"a layer III frame reaching past what the frame before holds", "reservoir_lead_in.mp3", 2},
      {"a layer III frame reaching past a layer II frame's body", "stale_after_layer2.mp3", 2},
      // A pair of free-format headers in a frame's padding, met by a decoder that began in the
      // frame: it keeps the size it guessed from them and refuses the real free-format frames.
      {"free-format header pairs in the padding", "freeformat_pairs.mp3", 3},
  };
  for (const auto& c : cases) {
    const std::string input = fixture(c.name);
    const Outcome pump = cut(SMALL_CHUNKS, input, "1");
    ASSERT_EQ(0, pump.status) << c.what;
    EXPECT_EQ(c.pieces, pump.files.size()) << c.what << ": " << pump;
    for (const char* threads : {"2", "3", "8"})
      EXPECT_EQ(pump, cut(SMALL_CHUNKS, input, threads)) << c.what << ", " << threads << " threads";
    EXPECT_EQ(pump, cut(DOUBTFUL, input, "3")) << c.what << ", handed to the pump";
  }
  expectLaterFramesTaken();
}

// Where the scan once gave the rest of the input to the pump, and now takes later decoders again
// past it: the same outcome as one thread, and frames from later decoders taken from there on.
TEST_F(ParallelScan, TakesLaterDecodersAgainWhereItOnceGaveUp) {
  SKIP_UNLESS_RELEASE_REVIEWED();
  const std::string stereo44 = fixture("stereo44.mp3");
  const std::string picture = randomBytes(60000, 8);
  const std::string open = stereo44 + stereo44 + id3Tag(picture, false, 100000);
  const std::string chapters = fixture("chapters.mp3");
  // The first stereo frame after the mono chapter.
  int64_t stereoAgain = -1;
  bool monoBefore = false;
  for (const DecodedFrame& frame : framesOf(chapters)) {
    const bool mono = (frame.format & MONO_FORMAT) != 0;
    if (stereoAgain < 0 && monoBefore && !mono) stereoAgain = frame.offset;
    monoBefore = mono;
  }
  // The last layer III frame that reaches back 511 bytes, past what the frame before it holds.
  const auto lastReachingPast = [](const std::string& input) {
    int64_t last = -1;
    for (const DecodedFrame& frame : framesOf(input)) {
      const auto* side = reinterpret_cast<const unsigned char*>(input.data() + frame.offset + 4);
      if (FORMAT_LAYER(frame.format) == 3 && (side[0] << 1 | side[1] >> 7) == 511)
        last = frame.offset;
    }
    return last;
  };
  const std::string reservoir = fixture("reservoir_lead_in.mp3");
  const std::string stale = fixture("stale_after_layer2.mp3");
  const struct {
    const char* what;
    const std::string& program;
    std::string input;
    int64_t reach;  // a later decoder's frames are taken at or past this offset
  } cases[] = {
      // libmpg123 holds a tag whole before it skips it: a 60 KB cover picture is more than a
      // decoder may hold for its frames to be counted, but for frames past the tag's end.
      {"a cover picture between frames", SMALL_CHUNKS, stereo44 + id3Tag(picture) + stereo44,
       static_cast<int64_t>(stereo44.size() + 10 + picture.size())},
      {"a cover picture in a tag with a footer", SMALL_CHUNKS,
       stereo44 + id3Tag(picture, true) + stereo44,
       static_cast<int64_t>(stereo44.size() + 20 + picture.size())},
      // Never whole: the frames before it are taken up to the last.
      {"a cover picture in a tag that runs past the end of the input", SMALL_CHUNKS, open,
       framesOf(open).back().offset},
      // A boundary in the mono chapter would leave a decoder without the second channel's state
      // where the stream turns stereo again, inside a pause; the boundaries move out of it.
      {"chapters in stereo, mono and stereo again", LONG_STRETCHES, chapters, stereoAgain},
      // Frames that no later decoder can vouch for, all along the input: the run's own decoder
      // decides each and decodes on to the next boundary, where later decoders are taken again.
      {"layer III frames reaching past what the frame before holds", SMALL_CHUNKS, reservoir,
       lastReachingPast(reservoir)},
      {"such frames after layer II frames", SMALL_CHUNKS, stale, lastReachingPast(stale)},
  };
  for (const auto& c : cases) {
    ASSERT_GT(c.reach, 0) << c.what;
    const Outcome pump = cut(c.program, c.input, "1");
    ASSERT_EQ(0, pump.status) << c.what;
    ASSERT_GE(pump.files.size(), 2U) << c.what << ": " << pump;
    for (const char* threads : {"2", "3", "8"}) {
      EXPECT_EQ(pump, cut(c.program, c.input, threads)) << c.what << ", " << threads << " threads";
      EXPECT_GE(furthestLater, c.reach) << c.what << ", " << threads << " threads";
    }
  }
}

// korvane as installed: a long input is scanned with the stretches it chooses itself, with 2
// threads four of them, the last round cut into halves and quarters.
TEST_F(ParallelScan, GivesWhatThePumpGivesOnALongInput) {
  const std::string input = repeated(readFile(DEMO_MP3) + formatsInTurn(), 17);
  ASSERT_GT(input.size(), BLOCK * 3 * 4096);
  const Outcome pump = cut(KORVANE_PROGRAM, input, "1");
  ASSERT_GT(pump.files.size(), 20U);
  for (const char* threads : {"2", "8"})
    EXPECT_EQ(pump, cut(KORVANE_PROGRAM, input, threads)) << threads << " threads";
}

TEST_F(ParallelScan, AThreadCountThatIsNoCountChangesNothing) {
  const std::string input = formatsInTurn();
  const Outcome pump = cut(SMALL_CHUNKS, input, "1");
  for (const char* threads : {"", "0", "-2", "four", "4x", "99999999999999999999"})
    EXPECT_EQ(pump, cut(SMALL_CHUNKS, input, threads)) << "KORVANE_THREADS=" << threads;
}

// A decoder that cannot start for a later stretch leaves that stretch to the one before it: the
// run is no worse for it. (Handle 1 is the run's own decoder, 2 the one that asks which synthesis
// libmpg123 would use; the stretches' come after.)
TEST_F(ParallelScan, ADecoderThatCannotStartIsNoFailure) {
  const std::string input = formatsInTurn();
  const Outcome pump = cut(SMALL_CHUNKS, input, "1");
  for (const char* failing : {"3", "5", "9"}) {
    const std::string preload = std::string("LD_PRELOAD=") + FAILING_DECODER_START;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    writeFile(path("in.mp3"), input);
    const RunResult run =
        runProgram(SMALL_CHUNKS, {"in.mp3"}, dir,
                   {"KORVANE_THREADS=3", preload, std::string("KORVANE_FAIL_HANDLE=") + failing,
                    "ASAN_OPTIONS=verify_asan_link_order=0"});
    EXPECT_EQ(pump.status, run.status) << "handle " << failing << " failed: " << run.err;
    EXPECT_EQ(pump.err, run.err) << "handle " << failing;
    EXPECT_EQ(pump.files.at("001_in.mp3"), readFile(path("001_in.mp3"))) << "handle " << failing;
  }
}

// Where memory runs short, a worker's allocations can fail while the main thread's succeed, and
// libmpg123 takes a handle's frame buffers on its first frame: the decoders fail in the workers,
// the run's own among them when it decodes the first stretch there. Not the input's failure, and
// none the pump meets: the run is one thread's. tests/failing_allocations.cpp refuses what the
// workers ask for, after letting the first few through; tests/failing_decoder.cpp makes every
// decoder but the run's own fail at a given call, in a worker or on the main thread, wherever the
// scan has it decode.
// AddressSanitizer's allocator cannot be put behind another malloc: the shim is left out there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SHIM_ALLOCATES = false;
#elif defined(__has_feature)
constexpr bool SHIM_ALLOCATES = !__has_feature(address_sanitizer);
#else
constexpr bool SHIM_ALLOCATES = true;
#endif

TEST_F(ParallelScan, DecodersFailingInTheScanLeaveTheRunOneThreads) {
  const std::string logDir = makeTempDir();
  const std::string log = logDir + "/refused";
  const auto refusing = [&log](int allowed) {
    return std::vector<std::string>{
        std::string("LD_PRELOAD=") + FAILING_ALLOCATIONS, "ASAN_OPTIONS=verify_asan_link_order=0",
        "KORVANE_REFUSE_AFTER=" + std::to_string(allowed), "KORVANE_REFUSAL_LOG=" + log};
  };
  const auto failingOthers = [](const char* call, int from) {
    return std::vector<std::string>{
        std::string("LD_PRELOAD=") + FAILING_DECODER, "ASAN_OPTIONS=verify_asan_link_order=0",
        std::string("KORVANE_FAIL_CALL=") + call, "KORVANE_FAIL_OTHERS=" + std::to_string(from),
        "KORVANE_FAIL_CODE=MPG123_OUT_OF_MEM"};
  };
  const std::string turns = formatsInTurn();
  const std::string longInput = repeated(readFile(DEMO_MP3) + turns, 12);
  ASSERT_GT(longInput.size(), BLOCK * 8192);
  const struct {
    const char* what;
    const std::string& program;
    const std::string& input;
    const char* threads;
    std::vector<std::string> env;
  } cases[] = {
      {"the run's own decoder failing in a worker ended the run", KORVANE, longInput, "8",
       refusing(0)},
      {"the run's own decoder failing in a worker ended the run", KORVANE, longInput, "2",
       refusing(0)},
      {"the run's own decoder failing in a worker ended the run", KORVANE, longInput, "16",
       refusing(0)},
      // Which decoders get through is the threads' race: the run's own, later ones, or both.
      {"some decoders starting and others failing changed the run", KORVANE, longInput, "8",
       refusing(4)},
      {"some decoders starting and others failing changed the run", KORVANE, longInput, "3",
       refusing(6)},
      {"decoders failing at boundaries everywhere changed the run", SMALL_CHUNKS, turns, "3",
       refusing(0)},
      {"decoders failing at boundaries everywhere changed the run", SMALL_CHUNKS, turns, "8",
       refusing(5)},
      // A later decoder that goes on past a boundary not taken fails there, on the main thread.
      {"a later decoder failing to take its input ended the run", SMALL_CHUNKS, turns, "3",
       failingOthers("feed", 20)},
      {"a later decoder failing on a frame ended the run", SMALL_CHUNKS, turns, "3",
       failingOthers("frame", 50)},
  };
  std::map<std::string, Outcome> pumps;
  for (const auto& c : cases) {
    const bool refuses = c.env[0].find("failing_allocations") != std::string::npos;
    if (refuses && !SHIM_ALLOCATES) continue;
    if (pumps.count(c.program) == 0) {
      const Outcome pump = cut(c.program, c.input, "1");
      ASSERT_EQ(0, pump.status) << c.what;
      ASSERT_GT(pump.files.size(), 5U) << c.what;
      // One thread allocates on the main thread only: the shim changes nothing there.
      std::filesystem::remove(log);
      if (SHIM_ALLOCATES) {
        EXPECT_EQ(pump,
                  cut(
                      c.program, c.input, "1", Console::APART, [] {}, RLIM_INFINITY, refusing(0)))
            << c.what << ", one thread";
        EXPECT_FALSE(fileExists(log)) << c.what << ": one thread allocated off the main thread";
      }
      pumps[c.program] = pump;
    }
    std::filesystem::remove(log);
    EXPECT_EQ(pumps[c.program],
              cut(
                  c.program, c.input, c.threads, Console::APART, [] {}, RLIM_INFINITY, c.env))
        << c.what << ", " << c.threads << " threads";
    // Or the comparison shows nothing.
    if (refuses) {
      EXPECT_TRUE(fileExists(log)) << c.what << ": no allocation was refused";
    }
  }
  std::filesystem::remove_all(logDir);
}

// Failures, and a console that is gone, meet the parallel scan as they meet the pump.
TEST_F(ParallelScan, FailsAndSpeaksAsThePump) {
  const std::string input = formatsInTurn();
  const auto noThirdPiece = [this] { std::filesystem::create_directory(path("003_in.mp3")); };
  const struct {
    const char* what;
    Console console;
    std::function<void()> prepare;
    rlim_t fileSizeLimit;
  } cases[] = {
      {"a piece that cannot be made", Console::APART, noThirdPiece, RLIM_INFINITY},
      {"a disk that fills up", Console::APART, [] {}, 30000},
      {"a closed pipe for a console", Console::CLOSED_PIPE, [] {}, RLIM_INFINITY},
      {"no console at all", Console::CLOSED, [] {}, RLIM_INFINITY},
      {"a full console", Console::FULL, [] {}, RLIM_INFINITY},
  };
  for (const auto& c : cases) {
    const Outcome pump = cut(SMALL_CHUNKS, input, "1", c.console, c.prepare, c.fileSizeLimit);
    EXPECT_EQ(pump, cut(SMALL_CHUNKS, input, "4", c.console, c.prepare, c.fileSizeLimit)) << c.what;
    EXPECT_GE(pump.files.size(), 2U) << c.what << ": " << pump;
  }
}

// Ctrl-C in the middle of a parallel scan: the pieces that stay are whole and give back the start
// of the input, the one being written is gone, and the run ends by the signal.
TEST_F(ParallelScan, AnInterruptLeavesOnlyWholePieces) {
  const std::string input = repeated(readFile(DEMO_MP3), 300);  // 17 MB
  writeFile(path("in.mp3"), input);
  const RunResult run = runProgram(
      "/usr/bin/timeout", {"--preserve-status", "-s", "INT", "0.2", SMALL_CHUNKS, "in.mp3"}, dir,
      {"KORVANE_THREADS=4"});
  ASSERT_EQ(128 + SIGINT, run.status) << "the run ended before the signal came";
  size_t count = 0;
  std::string announcements;
  const std::string kept = joinedPieces("in.mp3", &count, &announcements);
  EXPECT_EQ(0U, kept.size() % BLOCK);
  EXPECT_TRUE(input.compare(0, kept.size(), kept) == 0) << "the pieces are not the input's start";
  // Every piece that stays was announced; at most the one after them, announced and removed.
  char next[24];
  (void)snprintf(next, sizeof next, "%03zu_in.mp3", count + 1);
  EXPECT_TRUE(run.err == announcements || run.err == announcements + announced(next)) << run.err;
}

}  // namespace
