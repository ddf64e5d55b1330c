#include "driver/console.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>
#endif

#include "pause/settings.h"

namespace {

// Texts go straight to the system, unbuffered: the banner is out before any file is opened, and
// nothing is held back to be written at exit.
struct Stream {
  int descriptor;
  bool isUtf8;  // its texts go out in UTF-8, not code page 866; see chooseConsoleCharset
};
Stream standardOutput = {1, false};
Stream standardError = {2, false};  // its descriptor: see claimStandardStreams

long writeConsole(int descriptor, const char* bytes, size_t length) {
#if defined(_WIN32)
  return _write(descriptor, bytes, static_cast<unsigned>(length));
#else
  return static_cast<long>(write(descriptor, bytes, length));
#endif
}

// The bytes of one form of a text.
template <size_t N>
struct Bytes {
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

// A text in both the forms it can go out in, made when the program is built: the UTF-8 of its
// literal, for a terminal that reads UTF-8, and code page 866, for every other reader.
template <size_t N>
struct Text {
  Bytes<N> utf8;
  Bytes<N> cp866;
};

template <size_t N>
constexpr Text<N> text(const char (&utf8)[N]) {
  Text<N> text;
  for (size_t i = 0; i + 1 < N; ++i) text.utf8.bytes[text.utf8.length++] = utf8[i];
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
    text.cp866.bytes[text.cp866.length++] = static_cast<char>(cp866Of(codePoint));
  }
  return text;
}

constexpr auto TITLE = text("\nРезка mp3-файлов на части по паузам. Предварительная версия 0.1\n");
constexpr auto CREDITS = text("Разработчики korvane, 2026. Свободная программа.\n\n");
constexpr auto SEPARATOR =
    text("---------------------------------------------------------------------------\n\n");
constexpr auto LEVEL_LINE = text("Определение пауз по уровню: -50 дБ\n");
constexpr auto DURATION_LINE = text("Продолжительность пауз не менее: %s сек\n\n");
constexpr auto USAGE = text("Использование: korvane file.mp3\r\n");
constexpr auto INPUT_OPEN_FAILED = text("* Ошибка отрытия файла %s\r\n");
constexpr auto PIECE_OPEN_FAILED = text("* Ошибка открытия файла %s\r\n");
constexpr auto PIECE_CREATED = text("Создается файл %s\r\n");
constexpr auto WRITE_FAILED = text("* Ошибка записи файла %s\r\n");
constexpr auto READ_FAILED = text("* Ошибка чтения файла %s\r\n");
constexpr auto DECODER_FAILED = text("* Ошибка инициализации декодера\r\n");
constexpr auto DECODING_FAILED = text("* Ошибка декодирования файла %s\r\n");

static_assert(TITLE.cp866.bytes[1] == '\x90' && TITLE.cp866.bytes[2] == '\xA5',
              "Р is 0x90 and е 0xA5");
static_assert(LEVEL_LINE.cp866.bytes[LEVEL_LINE.cp866.length - 2] == '\x81', "Б is 0x81");
static_assert(TITLE.utf8.bytes[1] == '\xD0' && TITLE.utf8.bytes[2] == '\xA0', "Р is D0 A0");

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
void writeText(const Stream& stream, const Text<N>& forms, const char* value = nullptr) {
  const Bytes<N>& text = stream.isUtf8 ? forms.utf8 : forms.cp866;
  size_t before = 0;
  while (before + 1 < text.length && !(text.bytes[before] == '%' && text.bytes[before + 1] == 's'))
    ++before;
  ConsoleText out(stream.descriptor);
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
  const int console = _dup(standardError.descriptor);
  if (console >= 0 && freopen("NUL", "w", stderr) != nullptr) {
    (void)_setmode(console, _O_BINARY);  // the texts carry their own line ends
    standardError.descriptor = console;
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

#if defined(_WIN32)
namespace {
// A console reads the bytes it is given in its own output code page, whatever the locale says.
bool isUtf8Console(int descriptor) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0 &&
         GetConsoleOutputCP() == CP_UTF8;
}
}  // namespace

void chooseConsoleCharset() {
  standardOutput.isUtf8 = isUtf8Console(standardOutput.descriptor);
  standardError.isUtf8 = isUtf8Console(standardError.descriptor);
}
#else
void chooseConsoleCharset() {
  // The user's locale is looked at only here: the program itself stays in the C locale, where
  // "%.1f" prints a full stop and no library call reads a multibyte character differently.
  bool isUtf8Locale = false;
  if (setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    isUtf8Locale = codeset != nullptr && strcmp(codeset, "UTF-8") == 0;
    (void)setlocale(LC_CTYPE, "C");
  }
  standardOutput.isUtf8 = isUtf8Locale && isatty(standardOutput.descriptor) == 1;
  standardError.isUtf8 = isUtf8Locale && isatty(standardError.descriptor) == 1;
}
#endif

void printBanner() {
  writeText(standardOutput, TITLE);
  writeText(standardOutput, CREDITS);
}

void printSettings() {
  writeText(standardOutput, SEPARATOR);
  writeText(standardOutput, LEVEL_LINE);
  char seconds[64];
  // "%.1f" prints a full stop: the program never leaves the C locale.
  (void)snprintf(seconds, sizeof seconds, "%.1f", MIN_PAUSE_SECONDS);
  writeText(standardOutput, DURATION_LINE, seconds);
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
