#pragma once
#include <string>
#include <vector>

// What a finished run of a program left behind.
struct RunResult {
  int status;  // exit status; 128 + signal number when a signal ended it
  std::string out, err;
};

// Where a program's standard output and error go.
enum class Console {
  APART,         // each into a file of its own: RunResult's out and err
  TOGETHER,      // both into one file, as "2>&1" does: RunResult's out, in the order written
  CLOSED_PIPE,   // both into a pipe that nobody reads any more, as when "| head" has quit
  CLOSED,        // neither is open at all
  FULL,          // both into /dev/full, where every write fails
  TERMINAL,      // both into one pseudo-terminal, in raw mode: RunResult's out, byte for byte
  TERMINAL_OUT,  // standard output into a pseudo-terminal (out), standard error into a file (err)
};

// Runs program with args in directory cwd, with extra "NAME=value" entries added to the
// environment, standard input empty, and standard output and error going as console says.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::vector<std::string>& env = {},
                     Console console = Console::APART);

// Runs the built korvane with args in cwd, the scripted decoder library in front of the real one
// and reading script (written to cwd/.script); env and console as for runProgram.
RunResult runScripted(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& script, std::vector<std::string> env = {},
                      Console console = Console::APART);

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// The UTF-8 text in code page 866 with every line feed as carriage return and line feed.
std::string consoleBytes(const std::string& utf8);
// The UTF-8 text as it is, with every line feed as carriage return and line feed: what a terminal
// that reads UTF-8 gets.
std::string terminalBytes(const std::string& utf8);
