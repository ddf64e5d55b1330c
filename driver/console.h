#pragma once

// Every text the program writes. Texts are code page 866 bytes; on the way out each line feed
// becomes carriage return and line feed, in the texts and in inserted names alike, so a text that
// ends in "\r\n" goes out ending in "\r\r\n". Inserted names are otherwise copied byte for byte.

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
