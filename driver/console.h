#pragma once

// Every text the program writes, in Russian. A standard stream that is a terminal reading UTF-8
// gets the texts in UTF-8; every other reader (a pipe, a file) gets code page 866 bytes, the same
// on every system, for the scripts that read them. On the way out each line feed becomes carriage
// return and line feed, in the texts and in inserted names alike, so a text that ends in "\r\n"
// goes out ending in "\r\r\n". Inserted names are otherwise copied byte for byte, in either form.
// Each text reaches the system at once, in one write; a console that cannot take it (a closed
// pipe, a full disk) is no failure of the run.

// Gives a standard output or error that was closed when the program started the null device,
// so that no file opened later takes its number and receives console texts; and keeps whatever
// the libraries print on the C library's standard error off the console.
void claimStandardStreams();

// Decides, once, for standard output and error each, which form their texts go out in: UTF-8
// when the stream is a terminal and the locale's character set is UTF-8 (on Windows: a console
// whose output code page is 65001), else code page 866. Call after claimStandardStreams.
void chooseConsoleCharset();

// Standard output: title and credits.
void printBanner();
// Standard output: the separator and the two pause settings.
void printSettings();

// Standard error.
void printUsage();
void printInputOpenFailed(const char* inputName);
void printPieceOpenFailed(const char* pieceName);
void printPieceCreated(const char* pieceName);
void printWriteFailed(const char* pieceName);
void printReadFailed(const char* inputName);
void printDecoderFailed();
void printDecodingFailed(const char* inputName);
