#pragma once
#include <string>
#include <vector>

// What a finished run of a program left behind.
struct RunResult {
  int status;  // exit status; 128 + signal number when a signal ended it
  std::string out, err;
};

// Runs program with args in directory cwd, with extra "NAME=value" entries added to the
// environment, standard input empty, and standard output and error captured apart.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::vector<std::string>& env = {});

// Runs the built korvane with args in cwd, the scripted decoder library in front of the real one
// and reading script (written to cwd/.script); env as for runProgram.
RunResult runScripted(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& script, std::vector<std::string> env = {});

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// The UTF-8 text in code page 866 with every line feed as carriage return and line feed.
std::string consoleBytes(const std::string& utf8);
