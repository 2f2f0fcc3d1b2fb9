/*
 * Runs a program the way a host would: its standard input, output and error go through one-page
 * pipes, each optionally non-blocking on the child's side. A writer thread feeds the input pieces
 * with pauses between them, while the main thread waits readerPause and then reads output and
 * errors in readSize chunks. Both the pipes made here and the ones spawn returns are closed here.
 * The result holds the output, the errors, whether every piece was written, and the exit code, or
 * -1 when the child did not exit normally.
 */
#include "host_channels.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "process.h"

namespace test_support {

namespace {

void setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) ADD_FAILURE() << "O_NONBLOCK: " << std::strerror(errno);
}

// Reads both descriptors to their ends, readSize bytes at a time.
void readSlowly(int out, int err, size_t readSize, HostRunResult& result, Clock::time_point deadline) {
  // An entry leaves the poll set at end of file or on a read error, and reading stops at the
  // deadline even if an entry is still open.
  std::vector<pollfd> open{{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::vector<char> buffer(readSize);
  while (!open.empty() && Clock::now() < deadline) {
    const int ready = poll(open.data(), open.size(), 100);
    if (ready < 0 && errno != EINTR) break;
    for (size_t i = 0; i < open.size();) {
      if (open[i].revents == 0) {
        ++i;
        continue;
      }
      const ssize_t n = read(open[i].fd, buffer.data(), buffer.size());
      // An interrupted read retries the same entry without advancing i.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        open.erase(open.begin() + static_cast<long>(i));
        continue;
      }
      (open[i].fd == out ? result.out : result.err).append(buffer.data(), static_cast<size_t>(n));
      open[i].revents = 0;
      ++i;
    }
    // The short sleep between rounds, together with a small readSize, keeps this host slow to
    // drain, so the child's writes back up behind the one-page pipes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

bool smallPipe(int fds[2]) {
#if defined(__linux__)
  // O_CLOEXEC keeps these descriptors from leaking into a program the process executes.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return false;
  }
  // The kernel rounds up to its smallest size, one page.
  if (fcntl(fds[1], F_SETPIPE_SZ, 1) < 0) ADD_FAILURE() << "F_SETPIPE_SZ: " << std::strerror(errno);
#else
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return false;
  }
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  return true;
}

HostRunResult runAsHost(const std::string& path, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment, const std::string& workingDirectory,
                        const HostChannels& channels) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that ends early must not end the test
  HostRunResult result;
  int in[2], out[2], err[2];
  if (!smallPipe(in) || !smallPipe(out) || !smallPipe(err)) return result;
  if (channels.nonBlockingInput) setNonBlocking(in[0]);
  if (channels.nonBlockingOutput) setNonBlocking(out[1]);
  if (channels.nonBlockingErrors) setNonBlocking(err[1]);

  Redirects redirects{in[0], out[1], err[1], workingDirectory};
  Child child = spawn(path, args, environment, redirects);
  // spawn's own pipes stand unused; ours are the child's now.
  close(child.stdinFd);
  close(child.stdoutFd);
  close(child.stderrFd);
  // The parent drops the child's ends so that only the child holds the write ends of out and err,
  // which lets the reads reach end of file once the child closes them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (child.pid <= 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }

  std::thread writer([&] {
    bool all = true;
    for (const std::string& piece : channels.pieces) {
      if (!writeAll(in[1], piece)) {
        all = false;
        break;
      }
      std::this_thread::sleep_for(channels.pauseBetweenPieces);
    }
    close(in[1]);
    // allWritten is false as soon as a writeAll call fails; the later pieces are then not sent.
    result.allWritten = all;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::this_thread::sleep_for(channels.readerPause);
  readSlowly(out[0], err[0], channels.readSize, result, deadline);
  // Killed at the deadline, so the writer cannot stay blocked in a write.
  const int status = waitForStatus(child.pid, deadline);
  if (status < 0) ADD_FAILURE() << path << ": still running after a minute; killed";
  // waitForStatus gives a negative value when the child had to be killed at the deadline, and that
  // case is reported as -1 here.
  result.status = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  writer.join();
  close(out[0]);
  close(err[0]);
  return result;
}

}  // namespace test_support
