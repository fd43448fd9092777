#pragma once
// ChildProcess: a program started with pipes on its stdin and stdout, for tests that talk to a
// real process (the driver, the database server). The process is killed when this goes.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts `program` with `args`; `env` entries are added to this process's environment.
  // Throws std::runtime_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Writes one line (a newline is added) to the child's stdin.
  void WriteLine(const std::string& line);
  // The next line of the child's stdout, or nothing when it ended or `timeout` passed.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Closes the child's stdin.
  void CloseInput();
  // Sends `signal` (SIGTERM by default) and waits for the exit; returns the exit status as
  // waitpid reports it.
  int Stop(int signal = 15);
  // Waits for the child to exit by itself; its status, or nothing after `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

}  // namespace testing_support
