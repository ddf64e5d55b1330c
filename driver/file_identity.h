#pragma once
#include <stdio.h>

// Remembers which file the opened input is. False when it is no input to read: a directory (on
// some systems one opens for reading, but it has no bytes), or a file that cannot be examined.
bool rememberInput(FILE* input);

// True when path names the remembered input itself, links followed: opening it for writing
// would destroy the input.
bool isTheInput(const char* path);
