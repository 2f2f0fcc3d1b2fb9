/*
 * Starts a program under test with fork and execve, feeds its standard input and collects its
 * output. spawn builds argv and the environment before forking, gives the child either its pipe
 * ends or the caller's Redirects as descriptors 0, 1 and 2, and returns our ends. writeAll,
 * readToEnd and readUntil then work on those ends, each bounded by a deadline that is turned into
 * poll timeouts. runProcess combines these: output goes into temporary files, the input is written
 * on a separate thread while waitForStatus polls for the exit, and the files are read and removed
 * afterwards.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "files.h"

extern char** environ;

namespace test_support {

namespace {

// An entry with no '=' counts as a name in full.
std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The current environment with the extra entries in place of those of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string name = nameOf(*e);
    const bool replaced =
        std::any_of(extra.begin(), extra.end(), [&](const std::string& x) { return nameOf(x) == name; });
    if (!replaced) entries.emplace_back(*e);
  }
  // Extra entries go after the ones kept, so with extra {"PATH=/x"} the inherited PATH is dropped
  // and PATH=/x ends the list; duplicates within extra are all kept.
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// The pointers are null-terminated as execve wants and stay valid only while strings lives
// unchanged, which is why spawn keeps both vectors alive across fork and exec.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  // Adding one rounds up so that poll does not wake just before the deadline: 2.4 ms left
  // truncates to 2 and becomes 3, and anything under a millisecond still gives 1, while a passed
  // deadline gives 0 and poll returns at once.
  return left >= INT_MAX ? INT_MAX : static_cast<int>(left) + 1;
}

// One read into text; false at the end of fd.
bool readSome(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An error other than EINTR is treated like the end of fd.
    if (n <= 0) return false;
    text.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

// Pipe ends that no child inherits. Apple has no pipe2: there the flag follows the
// pipe at once, and only a fork from another thread in between could miss it.
bool openPipe(int fds[2]) {
#if defined(__APPLE__)
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#else
  return pipe2(fds, O_CLOEXEC) == 0;
#endif
}

// A new regular file under the temporary directory, open for reading and
// writing; -1 (and a failed test) on error.
int tempFile(std::string& path) {
  path = std::filesystem::temp_directory_path().string() + "/orlessa-run-XXXXXX";
  // mkstemp replaces the XXXXXX in place, so path ends up naming the file it created.
  const int fd = mkstemp(path.data());
  if (fd < 0) {
    ADD_FAILURE() << "temporary file: " << std::strerror(errno);
    return -1;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

// This runs on runProcess's writer thread. For Feed::File the input is already in the child's
// file, so only the unused pipe end is closed; for the pipe feeds, closing fd is what gives the
// child its end of input.
void feed(int fd, const std::string& input, Feed how) {
  if (how == Feed::Pipe) {
    writeAll(fd, input);
  } else if (how == Feed::ByteAtATime) {
    for (char c : input) {
      // Writing stops at the first failed write, once the reader has gone.
      if (!writeAll(fd, std::string(1, c))) break;
    }
  }
  close(fd);
}

std::string commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  // Each argument is cut to 80 characters to keep failure messages short.
  for (const std::string& arg : args) line += " " + arg.substr(0, 80);
  return line;
}

}  // namespace

Child spawn(const std::string& path, const std::vector<std::string>& args,
            const std::vector<std::string>& extraEnvironment, const Redirects& redirects) {
  // Everything the child needs is built before fork: only async-signal-safe calls follow.
  std::vector<std::string> argStrings{path};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointersTo(argStrings);
  std::vector<std::string> envStrings = environmentWith(extraEnvironment);
  std::vector<char*> envp = pointersTo(envStrings);

  int in[2], out[2], err[2];
  // The three pipes are made even when Redirects replaces them, and the parent closes the child's
  // ends below either way.
  if (!openPipe(in) || !openPipe(out) || !openPipe(err)) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The tests ignore SIGPIPE; an ignored signal would pass through exec, and the
    // program must be seen to cope with a gone reader itself.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, nullptr);
    // dup2 does not copy close-on-exec, so 0, 1 and 2 survive execve, while the originals, all
    // opened close-on-exec, are closed by it.
    dup2(redirects.stdinFd >= 0 ? redirects.stdinFd : in[0], 0);
    dup2(redirects.stdoutFd >= 0 ? redirects.stdoutFd : out[1], 1);
    dup2(redirects.stderrFd >= 0 ? redirects.stderrFd : err[1], 2);
    const std::string& directory = redirects.workingDirectory;
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Without closing out[1] and err[1] here, our reads of out[0] and err[0] would never reach end
  // of file; closing in[0] lets writes fail once the child stops reading instead of blocking.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A failed fork still returns our ends with a negative pid, so callers check pid before waiting.
  if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
  return Child{pid, in[1], out[0], err[0]};
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero count is treated as failure too, so the loop cannot spin; with SIGPIPE ignored, a
    // gone reader shows up here as -1.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool readToEnd(const std::vector<int>& fds, std::map<int, std::string>& output, Clock::time_point deadline) {
  std::vector<int> open = fds;
  while (!open.empty()) {
    std::vector<pollfd> polled;
    for (int fd : open) polled.push_back(pollfd{fd, POLLIN, 0});
    const int ready = poll(polled.data(), polled.size(), millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // On timeout the unfinished descriptors stay open, and what was read so far stays in output.
    if (ready <= 0) return false;
    for (const pollfd& p : polled) {
      if (p.revents == 0) continue;
      // Each ready descriptor gets one read per round. A hangup also sets revents, the read then
      // returns 0, and the descriptor is closed and dropped.
      if (!readSome(p.fd, output[p.fd])) {
        close(p.fd);
        open.erase(std::find(open.begin(), open.end(), p.fd));
      }
    }
  }
  return true;
}

bool readUntil(int fd, std::string& text, const std::string& needle, Clock::time_point deadline) {
  // When text already holds needle, this returns true without reading.
  while (text.find(needle) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !readSome(fd, text)) return false;
  }
  return true;
}

int waitForStatus(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, so the loop checks every 5 ms until
    // the deadline.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // The killed child is reaped so that it leaves no zombie behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int waitForExit(pid_t pid, Clock::time_point deadline) {
  const int status = waitForStatus(pid, deadline);
  // A child ended by a signal also gives -1 here.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

RunResult runProcess(const std::string& program, const RunOptions& options) {
  // A child that exits without reading must not end the test with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  const Clock::time_point deadline = Clock::now() + options.timeout;

  RunResult result;
  std::string outPath, errPath, inPath;
  Redirects redirects;
  // Output goes to files, not pipes, so the child never blocks on a full pipe while nobody reads;
  // the pipe ends spawn returns for output are closed straight after.
  redirects.stdoutFd = tempFile(outPath);
  redirects.stderrFd = tempFile(errPath);
  redirects.workingDirectory = options.workingDirectory;
  if (options.feed == Feed::File) {
    redirects.stdinFd = tempFile(inPath);
    writeAll(redirects.stdinFd, options.input);
    // The file is rewound so that the child reads from the start. The child shares this open file
    // description, so the offset afterwards shows how much it read.
    lseek(redirects.stdinFd, 0, SEEK_SET);
  }

  const Child child = spawn(program, options.args, options.environment, redirects);
  close(child.stdoutFd);
  close(child.stderrFd);
  if (child.pid > 0) {
    // Written beside the wait: a child that stops reading is killed at the
    // deadline, which ends a write that it blocks.
    std::thread writer(feed, child.stdinFd, std::cref(options.input), options.feed);
    const int status = waitForStatus(child.pid, deadline);
    writer.join();
    if (status < 0) {
      ADD_FAILURE() << commandLine(program, options.args) << ": still running after " << options.timeout.count()
                    << " s; killed";
    } else {
      // A child killed by signal 9, for example, gives 137.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  } else {
    close(child.stdinFd);
  }
  if (options.feed == Feed::File) {
    result.inputConsumed = lseek(redirects.stdinFd, 0, SEEK_CUR);
    close(redirects.stdinFd);
    std::remove(inPath.c_str());
  }
  close(redirects.stdoutFd);
  close(redirects.stderrFd);
  // The child has ended, so the files are complete; they are read by path and then removed.
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

}  // namespace test_support
