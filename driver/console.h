#pragma once

// Every text the program writes. Texts are code page 866 bytes; on the way out each line feed
// becomes carriage return and line feed, in the texts and in inserted names alike, so a text that
// ends in "\r\n" goes out ending in "\r\r\n". Inserted names are otherwise copied byte for byte.
// Each text reaches the system at once, in one write; a console that cannot take it (a closed
// pipe, a full disk) is no failure of the run.

// Gives a standard output or error that was closed when the program started the null device,
// so that no file opened later takes its number and receives console texts; and keeps whatever
// the libraries print on the C library's standard error off the console.
void claimStandardStreams();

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
