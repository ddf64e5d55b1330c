#pragma once
// What the tests of the built korvane share: inputs, the texts it writes about pieces, and a
// temporary directory to cut in with what the pieces cut there hold.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <random>
#include <string>

#include "run_program.h"

inline std::string randomBytes(size_t length, unsigned seed = 1) {
  std::mt19937 generator(seed);
  std::string bytes(length, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// The texts on standard error, as korvane writes them.
inline std::string announced(const std::string& name) {
  return consoleBytes("Создается файл " + name + "\r\n");
}
inline std::string pieceFailed(const std::string& name) {
  return consoleBytes("* Ошибка открытия файла " + name + "\r\n");
}
inline std::string writeFailed(const std::string& name) {
  return consoleBytes("* Ошибка записи файла " + name + "\r\n");
}

class CutDirectory : public testing::Test {
 protected:
  const std::string dir = makeTempDir();
  ~CutDirectory() override { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  // The pieces 001_name, 002_name, ... as far as they go, laid end to end; *count gets how many
  // there are and *announcements what korvane says on standard error when it creates them.
  std::string joinedPieces(const std::string& name, size_t* count,
                           std::string* announcements) const {
    std::string joined;
    *count = 0;
    announcements->clear();
    for (;;) {
      char prefix[24];
      (void)snprintf(prefix, sizeof prefix, "%03zu_", *count + 1);
      if (!fileExists(path(prefix + name))) return joined;
      joined += readFile(path(prefix + name));
      *announcements += announced(prefix + name);
      ++*count;
    }
  }
};
