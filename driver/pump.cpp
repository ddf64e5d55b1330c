#include "driver/pump.h"

#include <stdint.h>
#include <stdio.h>

#include "decoder/decoder.h"
#include "driver/console.h"
#include "driver/file_identity.h"
#include "driver/interrupt.h"
#include "driver/pieces.h"
#include "pause/settings.h"
#include "pause/tracker.h"
#include "scan/scan.h"

namespace {

DecoderState decoderState = {nullptr};
FILE* input = nullptr;
unsigned char block[BLOCK_SIZE];
int16_t frame[PCM_CAPACITY / 2];
char inputBuffer[FILE_BUFFER_SIZE];
int64_t streamPosition = 0;

// Moves the input to the given byte, for the pump to go on where the parallel scan handed over.
bool seekInput(int64_t offset) {
#if defined(_WIN32)
  return _fseeki64(input, offset, SEEK_SET) == 0;
#else
  return fseeko(input, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Decodes one block and shows its frames to the tracker, switching pieces when a cut is due.
// STATUS_DONE when the block can be written into the current piece.
RunStatus decodeBlock(const char* inputName, size_t length) {
  unsigned char* pcm = reinterpret_cast<unsigned char*>(frame);
  int32_t byteCount = 0;
  int32_t result =
      decodeBuf(&decoderState, block, static_cast<int32_t>(length), pcm, PCM_CAPACITY, &byteCount);
  while (result == 0) {
    if (observeFrame(frame, byteCount, streamPosition)) {
      if (!closePiece()) return STATUS_FILE_FAILED;
      // Interrupted at a cut: the piece just closed is whole, and no new one is begun.
      if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
      if (!openNextPiece()) return STATUS_FILE_FAILED;
    }
    result = decodeBuf(&decoderState, nullptr, 0, pcm, PCM_CAPACITY, &byteCount);
  }
  if (result == DECODE_FAILED) {
    // Pauses past here are unknown: the rest of the input would pass for one piece.
    printDecodingFailed(inputName);
    (void)closePiece();
    return STATUS_FILE_FAILED;
  }
  return STATUS_DONE;
}

// The run after the decoder is ready: open the input, cut it, close everything.
RunStatus cutInput(const char* inputName) {
  input = fopen(inputName, "rb");
  if (input != nullptr && !rememberInput(input)) {
    (void)fclose(input);
    input = nullptr;
  }
  if (input == nullptr) {
    printInputOpenFailed(inputName);
    return STATUS_FILE_FAILED;
  }
  (void)setvbuf(input, inputBuffer, _IOFBF, sizeof inputBuffer);
  deferInterrupts();
  if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
  if (!openNextPiece()) return STATUS_FILE_FAILED;
  const int threads = scanThreads(input);
  if (threads > 1) {
    const ScanOutcome scan = cutInParallel(input, inputName, &decoderState, threads);
    if (scan.kind == ScanOutcome::FINISHED) return scan.status;
    if (scan.kind == ScanOutcome::HANDED_OVER) {
      streamPosition = scan.resumeBlock * static_cast<int64_t>(BLOCK_SIZE);
      if (!seekInput(streamPosition)) {
        printReadFailed(inputName);
        (void)closePiece();
        return STATUS_FILE_FAILED;
      }
    }
  }

  // fread gives fewer than BLOCK_SIZE bytes only at the end of the input, on a failed read, or on
  // one that an interrupt cut short.
  size_t length = BLOCK_SIZE;
  while (length == BLOCK_SIZE) {
    if (pendingInterrupt() != 0) {
      abandonPiece();
      return STATUS_INTERRUPTED;
    }
    length = fread(block, 1, BLOCK_SIZE, input);
    if (length == 0) break;
    const RunStatus decoded = decodeBlock(inputName, length);
    if (decoded != STATUS_DONE) return decoded;
    if (!writeToPiece(block, length)) return STATUS_FILE_FAILED;
    streamPosition += static_cast<int64_t>(length);
  }
  if (ferror(input) != 0 && pendingInterrupt() != 0) {
    abandonPiece();  // the read was cut short by the interrupt: the input has not ended
    return STATUS_INTERRUPTED;
  }
  if (ferror(input) != 0) {
    printReadFailed(inputName);
    (void)closePiece();
    return STATUS_FILE_FAILED;
  }
  return closePiece() ? STATUS_DONE : STATUS_FILE_FAILED;
}

}  // namespace

RunStatus runBlockPump(const char* inputName) {
  streamPosition = 0;
  resetPauseTracker();
  if (!beginPieces(inputName)) return STATUS_FILE_FAILED;

  RunStatus status = STATUS_FILE_FAILED;
  if (InitDecoder(&decoderState) != 0) {
    // A decoder that cannot start finds no pause: every input would come out as one piece.
    printDecoderFailed();
  } else {
    status = cutInput(inputName);
    if (input != nullptr) (void)fclose(input);
    input = nullptr;
    (void)DeinitDecoder(&decoderState);
  }
  endPieces();
  return status;
}
