#include "driver/pump.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "decoder/decoder.h"
#include "driver/console.h"
#include "driver/file_identity.h"
#include "driver/interrupt.h"
#include "pause/settings.h"
#include "pause/tracker.h"

namespace {

DecoderState decoderState = {nullptr};
FILE* input = nullptr;
FILE* piece = nullptr;
unsigned char block[BLOCK_SIZE];
int16_t frame[PCM_CAPACITY / 2];
char inputBuffer[FILE_BUFFER_SIZE];
char pieceBuffer[FILE_BUFFER_SIZE];
long long pieceCounter = 1;
char* pieceName = nullptr;  // sized once per run, from the argument
size_t pieceNameSize = 0;
int64_t streamPosition = 0;

// Forms the next piece's name: the counter with at least three digits, "_", the argument.
void makePieceName(const char* inputName) {
  (void)snprintf(pieceName, pieceNameSize, "%03lld_%s", pieceCounter, inputName);
  ++pieceCounter;
}

// Creates and announces the next piece; false, after the failure text, when it can't.
bool openNextPiece(const char* inputName) {
  makePieceName(inputName);
  const char* name = pieceName;
  piece = isTheInput(name) ? nullptr : fopen(name, "wb");
  if (piece == nullptr) {
    printPieceOpenFailed(name);
    return false;
  }
  (void)setvbuf(piece, pieceBuffer, _IOFBF, sizeof pieceBuffer);
  printPieceCreated(name);
  return true;
}

// Closes the current piece; false, after the failure text, when its last bytes did not reach
// the file.
bool closePiece() {
  // Flushed apart: some C runtimes (wine's msvcrt) let fclose answer success when its own final
  // flush fails.
  const bool flushed = fflush(piece) == 0;
  const bool closed = fclose(piece) == 0 && flushed;
  piece = nullptr;
  if (!closed) printWriteFailed(pieceName);
  return closed;
}

// Writes the block into the current piece; on a failed or short write, reports it and gives the
// piece up.
bool writeBlock(size_t length) {
  if (fwrite(block, 1, length, piece) == length) return true;
  printWriteFailed(pieceName);
  (void)fclose(piece);
  piece = nullptr;
  return false;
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
      if (!openNextPiece(inputName)) return STATUS_FILE_FAILED;
    }
    result = decodeBuf(&decoderState, nullptr, 0, pcm, PCM_CAPACITY, &byteCount);
  }
  return STATUS_DONE;
}

// Removes the piece being written, which will never be whole.
void abandonPiece() {
  if (piece == nullptr) return;
  (void)fclose(piece);
  piece = nullptr;
  (void)remove(pieceName);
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
  if (!openNextPiece(inputName)) return STATUS_FILE_FAILED;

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
    if (!writeBlock(length)) return STATUS_FILE_FAILED;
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
  pieceCounter = 1;
  streamPosition = 0;
  resetPauseTracker();
  // Room for any counter up to 19 digits, the underscore and the terminating zero.
  pieceNameSize = strlen(inputName) + 22;
  pieceName = static_cast<char*>(malloc(pieceNameSize));
  if (pieceName == nullptr) {
    // No piece name can be formed for an argument this long.
    printPieceOpenFailed(inputName);
    return STATUS_FILE_FAILED;
  }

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
  free(pieceName);
  pieceName = nullptr;
  return status;
}
