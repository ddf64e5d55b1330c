#include "driver/console.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "pause/settings.h"

namespace {

// Texts go straight to the system, unbuffered: the banner is out before any file is opened, and
// nothing is held back to be written at exit.
constexpr int STANDARD_OUTPUT = 1;
int standardError = 2;  // where the texts for standard error go; see claimStandardStreams

long writeConsole(int descriptor, const char* bytes, size_t length) {
#if defined(_WIN32)
  return _write(descriptor, bytes, static_cast<unsigned>(length));
#else
  return static_cast<long>(write(descriptor, bytes, length));
#endif
}

// A text in code page 866, converted from the UTF-8 of its literal when the program is built.
template <size_t N>
struct Cp866 {
  char bytes[N] = {};
  size_t length = 0;
};

// Code page 866 of one Unicode character; Cyrillic and ASCII are all the texts need.
constexpr unsigned char cp866Of(unsigned codePoint) {
  if (codePoint < 0x80) return static_cast<unsigned char>(codePoint);
  if (codePoint >= 0x410 && codePoint <= 0x43F)
    return static_cast<unsigned char>(codePoint - 0x410 + 0x80);
  if (codePoint >= 0x440 && codePoint <= 0x44F)
    return static_cast<unsigned char>(codePoint - 0x440 + 0xE0);
  if (codePoint == 0x401) return 0xF0;               // Ё
  if (codePoint == 0x451) return 0xF1;               // ё
  throw "no code page 866 byte for this character";  // a compile-time error in a constant
}

template <size_t N>
constexpr Cp866<N> cp866(const char (&utf8)[N]) {
  Cp866<N> text;
  for (size_t i = 0; i + 1 < N;) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    unsigned codePoint = lead;
    if (lead >= 0xC0 && lead < 0xE0) {
      codePoint = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      i += 2;
    } else if (lead < 0x80) {
      i += 1;
    } else {
      throw "only one- and two-byte UTF-8 sequences are expected";
    }
    text.bytes[text.length++] = static_cast<char>(cp866Of(codePoint));
  }
  return text;
}

constexpr auto TITLE = cp866("\nРезка mp3-файлов на части по паузам. Предварительная версия 0.1\n");
constexpr auto CREDITS = cp866("Разработчики korvane, 2026. Свободная программа.\n\n");
constexpr auto SEPARATOR =
    cp866("---------------------------------------------------------------------------\n\n");
constexpr auto LEVEL_LINE = cp866("Определение пауз по уровню: -50 дБ\n");
constexpr auto DURATION_LINE = cp866("Продолжительность пауз не менее: %s сек\n\n");
constexpr auto USAGE = cp866("Использование: korvane file.mp3\r\n");
constexpr auto INPUT_OPEN_FAILED = cp866("* Ошибка отрытия файла %s\r\n");
constexpr auto PIECE_OPEN_FAILED = cp866("* Ошибка открытия файла %s\r\n");
constexpr auto PIECE_CREATED = cp866("Создается файл %s\r\n");
constexpr auto WRITE_FAILED = cp866("* Ошибка записи файла %s\r\n");
constexpr auto READ_FAILED = cp866("* Ошибка чтения файла %s\r\n");
constexpr auto DECODER_FAILED = cp866("* Ошибка инициализации декодера\r\n");
constexpr auto DECODING_FAILED = cp866("* Ошибка декодирования файла %s\r\n");

static_assert(TITLE.bytes[1] == '\x90' && TITLE.bytes[2] == '\xA5', "Р is 0x90 and е 0xA5");
static_assert(LEVEL_LINE.bytes[LEVEL_LINE.length - 2] == '\x81', "Б is 0x81");

// One console text on its way out, with every line feed as carriage return and line feed, as a
// text stream would send it. A text reaches the system in one write, so texts of several
// programs sharing one console never tear into each other; only a text longer than the buffer
// (a name of thousands of bytes) goes out in several.
class ConsoleText {
 public:
  explicit ConsoleText(int descriptor) : descriptor_(descriptor) {}
  ConsoleText(const ConsoleText&) = delete;
  ConsoleText& operator=(const ConsoleText&) = delete;

  void add(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (used_ + 2 > sizeof bytes_) flush();
      if (bytes[i] == '\n') bytes_[used_++] = '\r';
      bytes_[used_++] = bytes[i];
    }
  }

  // Hands what is formed to the system. (No destructor does it: korvane does without the C++
  // run-time library, and a destructor would need its unwinding support.)
  // The console only informs: a write that fails (a closed pipe, a full disk) is given up on, and
  // so is one that an interrupt cuts short while it waits on a reader that does not read.
  void flush() {
    const char* rest = bytes_;
    while (used_ > 0) {
      const long written = writeConsole(descriptor_, rest, used_);
      if (written <= 0) break;
      rest += written;
      used_ -= static_cast<size_t>(written);
    }
    used_ = 0;
  }

 private:
  int descriptor_;
  char bytes_[4096];  // a pipe takes this much in one piece
  size_t used_ = 0;
};

// Writes the text with value in place of its "%s" (a text has at most one).
template <size_t N>
void writeText(int descriptor, const Cp866<N>& text, const char* value = nullptr) {
  size_t before = 0;
  while (before + 1 < text.length && !(text.bytes[before] == '%' && text.bytes[before + 1] == 's'))
    ++before;
  ConsoleText out(descriptor);
  if (value == nullptr || before + 1 >= text.length) {
    out.add(text.bytes, text.length);
  } else {
    out.add(text.bytes, before);
    out.add(value, strlen(value));
    out.add(text.bytes + before + 2, text.length - before - 2);
  }
  out.flush();
}

}  // namespace

void claimStandardStreams() {
#if defined(_WIN32)
  // Standard error's own descriptor goes on serving the texts; the C library's stream gets the
  // null device, so that nothing a library prints there reaches the console.
  const int console = _dup(standardError);
  if (console >= 0 && freopen("NUL", "w", stderr) != nullptr) {
    (void)_setmode(console, _O_BINARY);  // the texts carry their own line ends
    standardError = console;
  }
#else
  // The lowest free number is the one taken: each closed stream in turn gets the null device.
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF &&
        open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY) != descriptor)
      return;
  }
  // The texts go to the descriptor itself, never through the C library's stream: that stream is
  // given the null device, so that nothing a library prints there reaches the console (libmpg123
  // warns of some damaged layer II frames however quiet it is told to be). Descriptor 2 stays
  // as it is, for whatever reports a crash.
  FILE* nowhere = fopen("/dev/null", "w");
  if (nowhere != nullptr) stderr = nowhere;
#endif
}

void printBanner() {
  writeText(STANDARD_OUTPUT, TITLE);
  writeText(STANDARD_OUTPUT, CREDITS);
}

void printSettings() {
  writeText(STANDARD_OUTPUT, SEPARATOR);
  writeText(STANDARD_OUTPUT, LEVEL_LINE);
  char seconds[64];
  // "%.1f" prints a full stop: the program never leaves the C locale.
  (void)snprintf(seconds, sizeof seconds, "%.1f", MIN_PAUSE_SECONDS);
  writeText(STANDARD_OUTPUT, DURATION_LINE, seconds);
}

void printUsage() { writeText(standardError, USAGE); }
void printInputOpenFailed(const char* inputName) {
  writeText(standardError, INPUT_OPEN_FAILED, inputName);
}
void printPieceOpenFailed(const char* pieceName) {
  writeText(standardError, PIECE_OPEN_FAILED, pieceName);
}
void printPieceCreated(const char* pieceName) {
  writeText(standardError, PIECE_CREATED, pieceName);
}
void printWriteFailed(const char* pieceName) { writeText(standardError, WRITE_FAILED, pieceName); }
void printReadFailed(const char* inputName) { writeText(standardError, READ_FAILED, inputName); }
void printDecoderFailed() { writeText(standardError, DECODER_FAILED); }
void printDecodingFailed(const char* inputName) {
  writeText(standardError, DECODING_FAILED, inputName);
}
