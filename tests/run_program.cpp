/*
 * Runs a program as a child with empty standard input and its output and error sent to files, a
 * dead pipe, /dev/full, nowhere or a raw pseudo-terminal, then hands back its exit status and what
 * it wrote. runProgram makes a fresh capture directory, forks, and in the child sets up the
 * console before changing directory and exec'ing. The parent drains the terminal before it waits,
 * so a child blocked on a full terminal cannot hang the wait. runScripted writes a script into cwd
 * and runs korvane against the scripted decoder library.
 */
#include "run_program.h"

#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// In the child: standard output and error as console says; false when they cannot be set up.
// terminal is the pseudo-terminal's own end for the two TERMINAL kinds.
bool setUpConsole(Console console, const std::string& outPath, const std::string& errPath,
                  int terminal) {
  const int create = O_WRONLY | O_CREAT | O_TRUNC;
  int out = -1, err = -1;
  switch (console) {
    case Console::APART:
      out = open(outPath.c_str(), create, 0644);
      err = open(errPath.c_str(), create, 0644);
      break;
    case Console::TOGETHER:
      out = err = open(outPath.c_str(), create, 0644);
      break;
    // The read end is closed at once, so any write to the write end finds no reader and gets
    // SIGPIPE or EPIPE.
    case Console::CLOSED_PIPE: {
      int ends[2];
      if (pipe(ends) != 0 || close(ends[0]) != 0) return false;
      out = err = ends[1];
      break;
    }
    case Console::CLOSED:
      // Nothing to duplicate, so this returns before dup2; descriptors 1 and 2 are simply left
      // closed.
      return close(1) == 0 && close(2) == 0;
    case Console::FULL:
      out = err = open("/dev/full", O_WRONLY);
      break;
    case Console::TERMINAL:
      out = err = terminal;
      break;
    case Console::TERMINAL_OUT:
      out = terminal;
      err = open(errPath.c_str(), create, 0644);
      break;
  }
  // In TOGETHER one descriptor becomes both 1 and 2, so the two streams share one file offset and
  // land in the order written.
  return out >= 0 && err >= 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2;
}

bool isTerminal(Console console) {
  return console == Console::TERMINAL || console == Console::TERMINAL_OUT;
}

// Everything written to the terminal whose controller is master, until its last writer closes it.
std::string readTerminal(int master) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got > 0) {
      bytes.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      // EINTR is retried; end of file or any other error ends the read.
      return bytes;  // Linux answers EIO once no process holds the terminal open
    }
  }
}

}  // namespace

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const std::vector<std::string>& env, Console console) {
  const std::string capture = makeTempDir();
  const std::string outPath = capture + "/out", errPath = capture + "/err";
  // A raw terminal hands on every byte as written: no line feed turned into CR LF on the way.
  int master = -1, terminal = -1;
  if (isTerminal(console)) {
    struct termios raw = {};
    cfmakeraw(&raw);
    if (openpty(&master, &terminal, nullptr, &raw, nullptr) != 0)
      throw std::runtime_error("no pseudo-terminal");
  }
  const pid_t child = fork();
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // Exit status 120 marks a failed setup and 121 a failed exec, so the caller can tell either
    // from the program's own statuses.
    if (in < 0 || dup2(in, 0) < 0 || !setUpConsole(console, outPath, errPath, terminal) ||
        chdir(cwd.c_str()) != 0)
      _exit(120);
    // The child drops the master, and its own copy of the terminal unless that number is now 1 or
    // 2; otherwise the terminal would stay held open.
    if (master >= 0) close(master);
    if (terminal > 2) close(terminal);
    for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(121);
  }
  std::string onTerminal;
  if (master >= 0) {
    // The parent's end must be closed first, or the last writer never goes and readTerminal never
    // returns.
    close(terminal);
    if (child > 0) onTerminal = readTerminal(master);
    close(master);
  }
  int wstatus = 0;
  if (child < 0 || waitpid(child, &wstatus, 0) != child) throw std::runtime_error("cannot run");
  // A run killed by a signal reports 128 plus its number. In TERMINAL mode nothing creates
  // errPath, so err comes back empty.
  RunResult result{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus),
                   master >= 0 ? onTerminal : readFile(outPath), readFile(errPath)};
  (void)unlink(outPath.c_str());
  (void)unlink(errPath.c_str());
  (void)rmdir(capture.c_str());
  return result;
}

RunResult runScripted(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& script, std::vector<std::string> env, Console console) {
  writeFile(cwd + "/.script", script);
  // Setting LD_LIBRARY_PATH lets the scripted decoder library be found ahead of the real one.
  env.push_back(std::string("LD_LIBRARY_PATH=") + SCRIPTED_DECODER_DIR);
  env.push_back("KORVANE_SCRIPT=" + cwd + "/.script");
  return runProgram(KORVANE_PROGRAM, args, cwd, env, console);
}

std::string makeTempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/korvane-test-XXXXXX";
  // mkdtemp replaces the XXXXXX in pattern in place.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  // The temporary stream flushes and closes at the end of this statement.
  std::ofstream(path, std::ios::binary) << bytes;
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling symbolic link as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::string consoleBytes(const std::string& utf8) {
  iconv_t convert = iconv_open("CP866", "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP866 in iconv");
  // CP866 gives one byte per character and UTF-8 uses at least one, so the input's length is
  // enough room for the output.
  std::string in = utf8, out(utf8.size(), '\0');
  char* inPtr = &in[0];
  char* outPtr = &out[0];
  size_t inLeft = in.size(), outLeft = out.size();
  if (iconv(convert, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1))
    throw std::runtime_error("text not in CP866");
  iconv_close(convert);
  out.resize(out.size() - outLeft);
  return terminalBytes(out);
}

std::string terminalBytes(const std::string& utf8) {
  std::string crlf;
  // Each line feed becomes CR LF, for example "a\nb" becomes "a\r\nb".
  for (char c : utf8) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return crlf;
}
