#include "tests/frame_oracle.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "decoder/decoder.h"
#include "pause/settings.h"
#include "scan/decoder_calls.h"
#include "scan/stretch.h"

namespace {

// Each frame of the reference decode: where it began, and the digest of its samples.
std::vector<std::pair<int64_t, uint64_t>> reference;
OracleCounts counts;
std::string report;
int reportTo = 2;

uint64_t digestOf(const void* samples, int32_t bytes) {
  uint64_t digest = 0xCBF29CE484222325ULL;  // FNV-1a, 64 bits, over the length and the bytes
  const auto* data = static_cast<const unsigned char*>(samples);
  for (int32_t i = 0; i < 4; ++i)
    digest = (digest ^ ((bytes >> (8 * i)) & 0xFF)) * 0x100000001B3ULL;
  for (int32_t i = 0; i < bytes; ++i) digest = (digest ^ data[i]) * 0x100000001B3ULL;
  return digest;
}

void writeReport(const char* extra) {
  char text[256];
  (void)snprintf(text, sizeof text, "later %lld unsure %lld differing %lld furthest %lld\n%s",
                 static_cast<long long>(counts.later), static_cast<long long>(counts.unsure),
                 static_cast<long long>(counts.differing), static_cast<long long>(counts.furthest),
                 extra != nullptr ? extra : "");
  if (report.empty()) {
    (void)write(reportTo, text, strlen(text));
    return;
  }
  FILE* file = fopen(report.c_str(), "w");
  if (file == nullptr) return;
  (void)fputs(text, file);
  (void)fclose(file);
}

// The index of the reference frame that began at the offset; -1 when none did.
int64_t frameAt(int64_t offset) {
  const auto found =
      std::lower_bound(reference.begin(), reference.end(), std::make_pair(offset, uint64_t{0}));
  return found != reference.end() && found->first == offset ? found - reference.begin() : -1;
}

bool matches(int64_t offset, const int16_t* samples, int32_t bytes) {
  const int64_t index = frameAt(offset);
  return index >= 0 && reference[static_cast<size_t>(index)].second == digestOf(samples, bytes);
}

// The reference frame that the latest frame taken was, -1 when it was one without its place.
int64_t latestTaken = -1;

[[noreturn]] void reportDifference(const char* what, const Frame& frame) {
  ++counts.differing;
  char where[128];
  (void)snprintf(where, sizeof where, "%s at %lld\n", what, static_cast<long long>(frame.offset()));
  writeReport(where);
  abort();
}

// The run takes the frames in the order the run's own decoder gives them, each once: a later
// decoder that stepped over a frame, or found one where there is none, is caught there too.
void taken(const Frame& frame) {
  const int64_t index = frame.size != 0 ? frameAt(frame.offset()) : -1;
  const int64_t before = latestTaken;
  latestTaken = index;
  if (!frame.fromLater) return;
  ++counts.later;
  if (frame.offset() > counts.furthest) counts.furthest = frame.offset();
  if (index < 0 || (before >= 0 && index != before + 1))
    reportDifference("a later decoder's frame is not the next of the run's own decoder", frame);
  if (frame.unsure) {
    ++counts.unsure;
    return;
  }
  if (frame.differs) reportDifference("a later decoder's frame differs", frame);
}

const FrameOracle ORACLE = {matches, taken};

}  // namespace

bool installFrameOracle(const char* inputName, const char* reportName, int reportFd) {
  report = reportName != nullptr ? reportName : "";
  reportTo = reportFd;
  setFrameOracle(nullptr);
  reference.clear();
  latestTaken = -1;
  // Through the scan's table of the decoder library's optional calls, as the test programs run
  // with libraries that lack them too.
  const DecoderCalls& calls = decoderCalls();
  if (!calls.complete()) return false;
  FILE* input = fopen(inputName, "rb");
  if (input == nullptr) return false;
  DecoderState decoder = {nullptr};
  bool good = InitDecoder(&decoder) == 0;
  unsigned char block[BLOCK_SIZE];
  unsigned char pcm[PCM_CAPACITY];
  size_t got = 0;
  while (good && (got = fread(block, 1, sizeof block, input)) > 0) {
    int32_t bytes = 0;
    int32_t result =
        decodeBuf(&decoder, block, static_cast<int32_t>(got), pcm, PCM_CAPACITY, &bytes);
    while (result == 0) {
      DecodedFrame facts = {0, 0, -1};
      good = good && calls.describeDecodedFrame(&decoder, &facts) == 0;
      reference.emplace_back(facts.offset, digestOf(pcm, bytes));
      result = decodeBuf(&decoder, nullptr, 0, pcm, PCM_CAPACITY, &bytes);
    }
    good = good && result != DECODE_FAILED;
  }
  good = good && ferror(input) == 0;
  (void)fclose(input);
  (void)DeinitDecoder(&decoder);
  // Offsets grow frame by frame in one decoder.
  good = good && std::is_sorted(reference.begin(), reference.end());
  if (!good) return false;
  setFrameOracle(&ORACLE);
  static bool reportsAtExit = false;
  if (!report.empty() && !reportsAtExit) (void)atexit([] { writeReport(nullptr); });
  reportsAtExit = reportsAtExit || !report.empty();
  return true;
}

OracleCounts frameOracleCounts() { return counts; }
