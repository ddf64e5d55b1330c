#include "driver/console.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "pause/settings.h"

namespace {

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

static_assert(TITLE.bytes[1] == '\x90' && TITLE.bytes[2] == '\xA5', "Р is 0x90 and е 0xA5");
static_assert(LEVEL_LINE.bytes[LEVEL_LINE.length - 2] == '\x81', "Б is 0x81");

// Writes bytes with every line feed sent as carriage return and line feed, as a text stream would.
void writeTranslated(FILE* stream, const char* bytes, size_t length) {
  while (length > 0) {
    const char* lineFeed = static_cast<const char*>(memchr(bytes, '\n', length));
    const size_t run = lineFeed == nullptr ? length : static_cast<size_t>(lineFeed - bytes);
    (void)fwrite(bytes, 1, run, stream);
    if (lineFeed == nullptr) return;
    (void)fwrite("\r\n", 1, 2, stream);
    bytes += run + 1;
    length -= run + 1;
  }
}

// Writes the text with value in place of its "%s" (a text has at most one).
template <size_t N>
void writeText(FILE* stream, const Cp866<N>& text, const char* value = nullptr) {
  size_t before = 0;
  while (before + 1 < text.length && !(text.bytes[before] == '%' && text.bytes[before + 1] == 's'))
    ++before;
  if (value == nullptr || before + 1 >= text.length) {
    writeTranslated(stream, text.bytes, text.length);
    return;
  }
  writeTranslated(stream, text.bytes, before);
  writeTranslated(stream, value, strlen(value));
  writeTranslated(stream, text.bytes + before + 2, text.length - before - 2);
}

}  // namespace

void printBanner() {
  writeText(stdout, TITLE);
  writeText(stdout, CREDITS);
}

void printSettings() {
  writeText(stdout, SEPARATOR);
  writeText(stdout, LEVEL_LINE);
  char seconds[64];
  // "%.1f" prints a full stop: the program never leaves the C locale.
  (void)snprintf(seconds, sizeof seconds, "%.1f", MIN_PAUSE_SECONDS);
  writeText(stdout, DURATION_LINE, seconds);
}

void printUsage() { writeText(stderr, USAGE); }
void printInputOpenFailed(const char* inputName) {
  writeText(stderr, INPUT_OPEN_FAILED, inputName);
}
void printPieceOpenFailed(const char* pieceName) {
  writeText(stderr, PIECE_OPEN_FAILED, pieceName);
}
void printPieceCreated(const char* pieceName) { writeText(stderr, PIECE_CREATED, pieceName); }
void printWriteFailed(const char* pieceName) { writeText(stderr, WRITE_FAILED, pieceName); }
void printReadFailed(const char* inputName) { writeText(stderr, READ_FAILED, inputName); }
