// The decoder library's calls into libmpg123: how often it asks for a frame, whether the library
// is initialised once before its first handle, and which of its failures end the decoding. This
// program defines mpg123_decode_frame, mpg123_errcode, mpg123_feed, mpg123_init and mpg123_new
// itself: libdecoder.so, loaded after it, finds these definitions before libmpg123's, and they
// count each call and hand it on, or answer for libmpg123 as a test asks.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <mpg123.h>
#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cut_fixture.h"  // randomBytes
#include "decoder/decoder.h"

// The name the library exports: with large-file names, mpg123_decode_frame is a macro for it.
#define EXPORTED_NAME(function) EXPORTED_NAME_OF(function)
#define EXPORTED_NAME_OF(function) #function

namespace {

long decodeCalls = 0;
std::atomic<int> initCalls{0};
std::atomic<bool> initReturned{false};
std::atomic<int> handlesBeforeInit{0};
// Set by a test: what mpg123_decode_frame answers instead of decoding (MPG123_OK: it decodes),
// with the code mpg123_errcode gives then; and whether mpg123_feed fails.
int forcedAnswer = MPG123_OK;
int forcedCode = MPG123_OK;
bool feedFails = false;

using DecodeFrame = int (*)(mpg123_handle*, off_t*, unsigned char**, size_t*);
using Init = int (*)();
using New = mpg123_handle* (*)(const char*, int*);
using Feed = int (*)(mpg123_handle*, const unsigned char*, size_t);
using ErrorCode = int (*)(mpg123_handle*);

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int mpg123_init() {
  static const auto real = next<Init>(EXPORTED_NAME(mpg123_init));
  ++initCalls;
  // Slow, so that callers running alongside arrive while it is under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int answer = real == nullptr ? MPG123_ERR : real();
  initReturned = true;
  return answer;
}

extern "C" mpg123_handle* mpg123_new(const char* decoder, int* error) {
  static const auto real = next<New>(EXPORTED_NAME(mpg123_new));
  if (!initReturned) ++handlesBeforeInit;
  return real == nullptr ? nullptr : real(decoder, error);
}

extern "C" int mpg123_decode_frame(mpg123_handle* handle, off_t* number, unsigned char** audio,
                                   size_t* bytes) {
  static const auto real = next<DecodeFrame>(EXPORTED_NAME(mpg123_decode_frame));
  ++decodeCalls;
  if (forcedAnswer != MPG123_OK) return forcedAnswer;
  return real == nullptr ? MPG123_ERR : real(handle, number, audio, bytes);
}

extern "C" int mpg123_errcode(mpg123_handle* handle) {
  static const auto real = next<ErrorCode>("mpg123_errcode");
  if (forcedAnswer != MPG123_OK) return forcedCode;
  return real == nullptr ? MPG123_ERR : real(handle);
}

extern "C" int mpg123_feed(mpg123_handle* handle, const unsigned char* input, size_t size) {
  static const auto real = next<Feed>("mpg123_feed");
  if (feedFails) return MPG123_ERR;  // as when it cannot store the bytes
  return real == nullptr ? MPG123_ERR : real(handle, input, size);
}

namespace {

struct Calls {
  long answers = 0;  // decodeBuf calls
  long calls = 0;    // mpg123_decode_frame calls they made
  long most = 0;     // the most that one decodeBuf call made
};

// Feeds the input in 416-byte blocks as the cutter does, taking every frame after each block.
Calls countCalls(const std::string& input) {
  DecoderState state{};
  EXPECT_EQ(0, InitDecoder(&state));
  Calls counted;
  unsigned char pcm[4608];
  for (size_t offset = 0; offset < input.size(); offset += 416) {
    const auto* block = reinterpret_cast<const unsigned char*>(input.data() + offset);
    auto size = static_cast<int32_t>(std::min<size_t>(416, input.size() - offset));
    int32_t result = 0;
    do {
      int32_t pcmBytes = 0;
      const long before = decodeCalls;
      result = decodeBuf(&state, block, size, pcm, sizeof pcm, &pcmBytes);
      ++counted.answers;
      counted.calls += decodeCalls - before;
      counted.most = std::max(counted.most, decodeCalls - before);
      block = nullptr;
      size = 0;
    } while (result == 0);
  }
  EXPECT_EQ(0, DeinitDecoder(&state));
  return counted;
}

// Runs of 0xFF, 1 to 4096 bytes long, each followed by 1 to 64 random bytes.
std::string runsOfFF(size_t length) {
  std::mt19937 generator(3);
  std::string bytes;
  while (bytes.size() < length) {
    bytes.append(1 + generator() % 4096, '\xFF');
    bytes += randomBytes(1 + generator() % 64, generator());
  }
  bytes.resize(length);
  return bytes;
}

// MPEG-1 Layer III frame headers (128 kbit/s, 44.1 kHz, with or without padding), each followed by
// random bytes for the rest of its frame: every frame is found, and decodes to noise or not at all.
std::string headersOverNoise(size_t length) {
  std::mt19937 generator(4);
  std::string bytes;
  while (bytes.size() < length) {
    const bool padded = generator() % 2 != 0;
    bytes.append(padded ? "\xFF\xFB\x92\x00" : "\xFF\xFB\x90\x00", 4);
    bytes += randomBytes(padded ? 414 : 413, generator());
  }
  bytes.resize(length);
  return bytes;
}

std::string fixture(const std::string& name) {
  std::ifstream file(std::string(TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// libmpg123 is asked again only while it takes in the bytes it holds (or announces a new format),
// not while their count merely changes: on junk its count can grow by 4 on every call, which once
// made up to 4096 calls for a single block. So a block of junk costs one or two calls, and an MP3
// one a frame, plus the announcement of its format.
TEST(DecoderCalls, FewForEachAnswerWhateverTheInput) {
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"random bytes", randomBytes(100000, 5)},
      {"runs of 0xFF", runsOfFF(100000)},
      {"frame headers over random bytes", headersOverNoise(100000)},
      {"zeros", std::string(100000, '\0')},
      {"Ogg Vorbis", fixture("tone.ogg")},
      {"MP3", fixture("stereo44.mp3")},
  };
  for (const auto& [name, input] : cases) {
    const Calls counted = countCalls(input);
    EXPECT_GE(counted.calls, counted.answers) << name;  // every answer asks at least once
    EXPECT_LE(counted.calls, 2 * counted.answers) << name;
    EXPECT_LE(counted.most, 3) << name;
  }
  const Calls mp3 = countCalls(fixture("stereo44.mp3"));
  EXPECT_EQ(mp3.answers + 1, mp3.calls);
}

// libmpg123 before 1.27 needs mpg123_init to have returned before the first mpg123_new, and it
// must not run twice at once. Decoders started side by side (each test runs in a process of its
// own under ctest, so here the first ones in the process) initialise it once, and none takes a
// handle before that has returned.
TEST(DecoderCalls, InitialiseTheLibraryOnceBeforeTheFirstHandle) {
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&failed] {
      DecoderState state{};
      if (InitDecoder(&state) != 0 || DeinitDecoder(&state) != 0) ++failed;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failed);
  EXPECT_EQ(1, initCalls);
  EXPECT_EQ(0, handlesBeforeInit);
}

// Only the library's own failures end the decoding; whatever answer libmpg123's source gives for
// bytes that are no stream, or a damaged one, is "no frame", and the bytes are copied as any.
TEST(DecoderCalls, OnlyTheLibrarysOwnFailureIsAFailure) {
  const struct {
    const char* fault;
    bool feedFails;
    int answer, code;
    bool failure;
  } cases[] = {
      {"a feed that could not store the bytes taken for no frame", true, MPG123_OK, 0, true},
      {"out of memory taken for no frame", false, MPG123_ERR, MPG123_OUT_OF_MEM, true},
      {"no buffers taken for no frame", false, MPG123_ERR, MPG123_NO_BUFFERS, true},
      {"a bad decoder set-up taken for no frame", false, MPG123_ERR, MPG123_BAD_DECODER_SETUP,
       true},
      {"a bad handle taken for no frame", false, MPG123_ERR, MPG123_BAD_HANDLE, true},
      {"an error with no reason taken for no frame", false, MPG123_ERR, MPG123_OK, true},
      {"no space, answered directly, taken for no frame", false, MPG123_NO_SPACE, 0, true},
      {"a reader's error on bad bytes taken for a failure", false, MPG123_ERR, MPG123_ERR_READER,
       false},
      {"a failed resync taken for a failure", false, MPG123_ERR, MPG123_RESYNC_FAIL, false},
      {"lost sync taken for a failure", false, MPG123_ERR, MPG123_OUT_OF_SYNC, false},
      {"a stream format with no output taken for a failure", false, MPG123_ERR,
       MPG123_BAD_OUTFORMAT, false},
      {"the end of a track taken for a failure", false, MPG123_DONE, 0, false},
  };
  const std::string input = fixture("stereo44.mp3");
  for (const auto& c : cases) {
    DecoderState state{};
    ASSERT_EQ(0, InitDecoder(&state));
    unsigned char pcm[4608];
    int32_t pcmBytes = 0;
    const auto* block = reinterpret_cast<const unsigned char*>(input.data());
    // Eight blocks of frames first (3,328 bytes): the failure comes in the middle of the stream.
    int32_t frames = 0;
    for (size_t i = 0; i < 8; ++i)
      for (int32_t result = decodeBuf(&state, block + 416 * i, 416, pcm, sizeof pcm, &pcmBytes);
           result == 0; result = decodeBuf(&state, nullptr, 0, pcm, sizeof pcm, &pcmBytes))
        ++frames;
    EXPECT_GT(frames, 0) << c.fault;
    feedFails = c.feedFails;
    forcedAnswer = c.answer;
    forcedCode = c.code;
    const int32_t result = decodeBuf(&state, block + 3328, 416, pcm, sizeof pcm, &pcmBytes);
    feedFails = false;
    forcedAnswer = forcedCode = MPG123_OK;
    if (c.failure) {
      EXPECT_EQ(DECODE_FAILED, result) << c.fault;
    } else {
      EXPECT_NE(0, result) << c.fault;
      EXPECT_NE(DECODE_FAILED, result) << c.fault;
    }
    EXPECT_EQ(0, DeinitDecoder(&state));
  }
}

}  // namespace
