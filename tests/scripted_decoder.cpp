// A stand-in for the decoder library: instead of decoding, it hands out the frames that a script
// names for each block, so the program's tests choose exactly where the pauses are.
//
// KORVANE_SCRIPT names a text file of lines "<blocks> <frame> [<frame> ...]":
//   <blocks>  a block number counted from 0 (one call with input is one block), "first-last",
//             or "*" for every block that no other line names;
//   <frame>   q<bytes> (all samples 0: quiet) or l<bytes> (all samples 5000: loud), with an
//             optional "x<count>" to repeat it; or k<signal>, which sends the program that signal
//             at that point of the block's frames, as a user or the system would; or w<signal>,
//             which sends it 0.3 s later, whatever the program is doing then; or f, where the
//             decoder fails (DECODE_FAILED) instead of giving the block's next frame.
// A block that no line names gives no frame. A line "init-fails" makes InitDecoder fail; a line
// "init-signal <n>" makes it send the program signal n.
// KORVANE_DECODER_LOG, when set, names a file that gets one line per entry point call: "init",
// "block <n> <size>", "deinit", and "misuse: ..." for a call that breaks the calling contract.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "decoder/decoder.h"

namespace {

struct Frame {
  char kind;      // 'q' quiet, 'l' loud, 'k' a signal to the program, 'f' the decoder fails
  int32_t bytes;  // the signal's number for 'k'
};
struct Rule {
  long long first, last;  // first < 0: every block no other rule names
  std::vector<Frame> frames;
};

std::vector<Rule> rules;
bool initFails = false;
int initSignal = 0;  // sent to the program once InitDecoder has done its work
FILE* logFile = nullptr;
long long blockNumber = -1;
const Rule* currentRule = nullptr;
size_t nextFrame = 0;

void logLine(const char* format, long long a = 0, long long b = 0) {
  if (logFile == nullptr) return;
  fprintf(logFile, format, a, b);
  fputc('\n', logFile);
  fflush(logFile);
}

void readScript(const char* path) {
  FILE* script = fopen(path, "r");
  if (script == nullptr) {
    fprintf(stderr, "scripted decoder: cannot read %s\n", path);
    exit(99);
  }
  char line[4096];
  while (fgets(line, sizeof line, script) != nullptr) {
    char* word = strtok(line, " \t\r\n");
    if (word == nullptr || word[0] == '#') continue;
    if (strcmp(word, "init-fails") == 0) {
      initFails = true;
      continue;
    }
    if (strcmp(word, "init-signal") == 0) {
      initSignal = atoi(strtok(nullptr, " \t\r\n"));
      continue;
    }
    Rule rule{-1, -1, {}};
    if (strcmp(word, "*") != 0) {
      rule.first = rule.last = strtoll(word, &word, 10);
      if (*word == '-') rule.last = strtoll(word + 1, nullptr, 10);
    }
    while ((word = strtok(nullptr, " \t\r\n")) != nullptr) {
      const Frame frame{word[0], static_cast<int32_t>(strtol(word + 1, &word, 10))};
      const long count = *word == 'x' ? strtol(word + 1, nullptr, 10) : 1;
      rule.frames.insert(rule.frames.end(), static_cast<size_t>(count), frame);
    }
    rules.push_back(rule);
  }
  fclose(script);
}

const Rule* ruleFor(long long block) {
  const Rule* fallback = nullptr;
  for (const Rule& rule : rules) {
    if (rule.first < 0)
      fallback = &rule;
    else if (rule.first <= block && block <= rule.last)
      return &rule;
  }
  return fallback;
}

}  // namespace

int32_t InitDecoder(DecoderState* state) {
  const char* logPath = getenv("KORVANE_DECODER_LOG");
  if (logPath != nullptr) logFile = fopen(logPath, "a");
  logLine("init");
  const char* scriptPath = getenv("KORVANE_SCRIPT");
  if (scriptPath != nullptr) readScript(scriptPath);
  if (initFails) return -1;
  state->handle = &rules;
  if (initSignal != 0) (void)kill(getpid(), initSignal);
  return 0;
}

int32_t decodeBuf(DecoderState* state, const unsigned char* input, int32_t inputSize,
                  unsigned char* pcm, int32_t pcmCapacity, int32_t* pcmBytes) {
  if (state->handle != &rules) logLine("misuse: state not initialised");
  if (pcmCapacity != 4608) logLine("misuse: capacity %lld", pcmCapacity);
  if (input != nullptr) {
    if (inputSize < 1 || inputSize > 416) logLine("misuse: input size %lld", inputSize);
    ++blockNumber;
    logLine("block %lld %lld", blockNumber, inputSize);
    currentRule = ruleFor(blockNumber);
    nextFrame = 0;
  } else if (inputSize != 0) {
    logLine("misuse: no input but size %lld", inputSize);
  }
  while (
      currentRule != nullptr && nextFrame < currentRule->frames.size() &&
      (currentRule->frames[nextFrame].kind == 'k' || currentRule->frames[nextFrame].kind == 'w')) {
    const Frame& signal = currentRule->frames[nextFrame++];
    if (signal.kind == 'k') {
      (void)kill(getpid(), signal.bytes);
    } else if (fork() == 0) {  // 'w': a while later, from another process
      (void)usleep(300000);
      (void)kill(getppid(), signal.bytes);
      _exit(0);
    }
  }
  if (currentRule == nullptr || nextFrame >= currentRule->frames.size())
    return blockNumber % 2 == 0 ? -1 : 1;  // either sign means "no further frame"
  const Frame& frame = currentRule->frames[nextFrame++];
  if (frame.kind == 'f') return DECODE_FAILED;
  const int32_t bytes = frame.bytes < pcmCapacity ? frame.bytes : pcmCapacity;
  for (int32_t i = 0; i + 1 < bytes; i += 2) {
    const int16_t sample = frame.kind == 'l' ? 5000 : 0;
    memcpy(pcm + i, &sample, 2);
  }
  *pcmBytes = bytes;
  return 0;
}

int32_t DeinitDecoder(DecoderState* state) {
  (void)state;
  logLine("deinit");
  if (logFile != nullptr) fclose(logFile);
  logFile = nullptr;
  return 0;
}
