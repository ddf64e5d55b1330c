#include "driver/pieces.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__linux__)
#include <errno.h>
#include <unistd.h>
#endif

#include "driver/console.h"
#include "driver/file_identity.h"
#include "driver/pump.h"

namespace {

FILE* piece = nullptr;
char pieceBuffer[FILE_BUFFER_SIZE];
const char* baseName = nullptr;
long long pieceCounter = 1;
char* pieceName = nullptr;  // sized once per run, from the argument
size_t pieceNameSize = 0;

}  // namespace

bool beginPieces(const char* inputName) {
  baseName = inputName;
  pieceCounter = 1;
  // Room for any counter up to 19 digits, the underscore and the terminating zero.
  pieceNameSize = strlen(inputName) + 22;
  pieceName = static_cast<char*>(malloc(pieceNameSize));
  if (pieceName == nullptr) {
    // No piece name can be formed for an argument this long.
    printPieceOpenFailed(inputName);
    return false;
  }
  return true;
}

void endPieces() {
  free(pieceName);
  pieceName = nullptr;
}

bool openNextPiece() {
  // The counter with at least three digits, "_", the argument.
  (void)snprintf(pieceName, pieceNameSize, "%03lld_%s", pieceCounter, baseName);
  ++pieceCounter;
  piece = isTheInput(pieceName) ? nullptr : fopen(pieceName, "wb");
  if (piece == nullptr) {
    printPieceOpenFailed(pieceName);
    return false;
  }
  (void)setvbuf(piece, pieceBuffer, _IOFBF, sizeof pieceBuffer);
  printPieceCreated(pieceName);
  return true;
}

bool closePiece() {
  // Flushed apart: some C runtimes (wine's msvcrt) let fclose answer success when its own final
  // flush fails.
  const bool flushed = fflush(piece) == 0;
  const bool closed = fclose(piece) == 0 && flushed;
  piece = nullptr;
  if (!closed) printWriteFailed(pieceName);
  return closed;
}

bool writeToPiece(const unsigned char* bytes, size_t length) {
  if (fwrite(bytes, 1, length, piece) == length) return true;
  printWriteFailed(pieceName);
  (void)fclose(piece);
  piece = nullptr;
  return false;
}

size_t copyIntoPiece(int input, long long offset, size_t length) {
#if defined(__linux__)
  // Off for the rest of the run once the system says it cannot copy between these files.
  static bool copies = true;
  // The stream's buffered bytes go first; the copy writes at the descriptor's position after them.
  if (!copies || piece == nullptr || fflush(piece) != 0) return 0;
  const int output = fileno(piece);
  loff_t from = offset;
  size_t copied = 0;
  while (copied < length) {
    const ssize_t done = copy_file_range(input, &from, output, nullptr, length - copied, 0);
    if (done <= 0) {
      copies = !(done < 0 && (errno == ENOSYS || errno == EXDEV || errno == EINVAL ||
                              errno == EOPNOTSUPP || errno == EBADF));
      break;
    }
    copied += static_cast<size_t>(done);
  }
  return copied;
#else
  (void)input;
  (void)offset;
  (void)length;
  return 0;
#endif
}

void abandonPiece() {
  if (piece == nullptr) return;
  (void)fclose(piece);
  piece = nullptr;
  (void)remove(pieceName);
}
