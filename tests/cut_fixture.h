#pragma once
// A temporary directory for a test of the built korvane, and what the pieces cut there hold.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <string>

#include "run_program.h"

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
      *announcements += consoleBytes("Создается файл " + (prefix + name) + "\r\n");
      ++*count;
    }
  }
};
