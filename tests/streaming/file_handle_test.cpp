// read(2), write(2) and poll(2) are wrapped at link time (syscall_faults.h), so
// a test can script faults for one descriptor and see what was waited for.
#include "file_handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "syscall_faults.h"

namespace {

using test_support::Fault;
using test_support::fails;
using test_support::FaultPlan;
using test_support::pollPlan;
using test_support::readPlan;
using test_support::shortBy;
using test_support::writePlan;

// Copies the bytes into a std::string so that EXPECT_EQ can compare them with a literal and print
// them readably.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Each test gets a fresh pipe and its own temporary directory. The fault plans are shared globals
// keyed by a descriptor number, and the kernel reuses freed numbers, so TearDown clears them
// before any descriptor is closed.
class FileHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
  void TearDown() override {
    test_support::clearFaultPlans();
    for (int fd : fds_) {
      // Skips a write end that closeWriteEnd already closed and marked with -1, so no number is
      // closed twice.
      if (fd >= 0) close(fd);
    }
  }
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void closeWriteEnd() {
    // Closing the writer is what lets a reader of the pipe see end of input (read returns 0)
    // instead of blocking.
    close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything that is in the pipe now, without going through the handle.
  std::string drainPipe() {
    // Without this close, the loop below would block in read once the pipe ran empty.
    closeWriteEnd();
    std::string all;
    char buffer[256];
    // The drain uses __real_read, so it bypasses the wrapper: it is not counted in readPlan.calls
    // and cannot hit a scripted fault.
    ssize_t n;
    while ((n = __real_read(readEnd(), buffer, sizeof buffer)) > 0) all.append(buffer, n);
    return all;
  }
  std::string path(const std::string& name) const { return directory_.file(name); }

 private:
  // -1 marks an end that is not open.
  int fds_[2] = {-1, -1};
  test_support::TempDir directory_;
};

TEST_F(FileHandleTest, ReadRetriesInterruptedCalls) {
  ASSERT_EQ(write(writeEnd(), "hello", 5), 5);
  readPlan.fd = readEnd();
  // Each EINTR is retried, so the third call is the real read that returns the 5 bytes, and
  // readPlan.calls ends at 3.
  readPlan.faults = {fails(EINTR), fails(EINTR)};
  // Starts at -1 so the test sees availableData set it to 0 on success rather than leave it
  // untouched.
  int error = -1;
  EXPECT_EQ(text(FileHandle(readEnd()).availableData(&error)), "hello");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(readPlan.calls, 3);
}

TEST_F(FileHandleTest, ReadFailureGivesNoBytesAndTheErrno) {
  readPlan.fd = readEnd();
  readPlan.faults = {fails(EIO)};
  // The bytes are in the pipe, yet the call returns none: the EIO is reported at once and not
  // followed by a real read.
  ASSERT_EQ(write(writeEnd(), "kept", 4), 4);
  int error = 0;
  EXPECT_TRUE(FileHandle(readEnd()).availableData(&error).empty());
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(readPlan.calls, 1);  // not retried

  error = 0;
  // The real read of descriptor -1 fails with EBADF.
  EXPECT_TRUE(FileHandle(-1).availableData(&error).empty());
  EXPECT_EQ(error, EBADF);

  // Opening a directory read-only succeeds; only the read of it fails, with EISDIR.
  auto directory = FileHandle::forReadingAtPath(path(""), &error);
  ASSERT_TRUE(directory.has_value());
  EXPECT_TRUE(directory->availableData(&error).empty());
  EXPECT_EQ(error, EISDIR);
  close(directory->fileDescriptor());
}

TEST_F(FileHandleTest, EndOfInputGivesNoBytesAndNoError) {
  closeWriteEnd();
  // Any value other than 0 proves that end of input writes 0 into error.
  int error = 12345;
  EXPECT_TRUE(FileHandle(readEnd()).availableData(&error).empty());
  EXPECT_EQ(error, 0);
}

TEST_F(FileHandleTest, ReadsAtMostOneBufferAtATime) {
  std::string name = path("large");
  std::string content(100 * 1024, 'x');
  // 'y' and 'z' sit on either side of the 64 KiB boundary, so a split one byte off would change
  // first + second.
  content[65535] = 'y';
  content[65536] = 'z';
  int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);

  int error = -1;
  auto file = FileHandle::forReadingAtPath(name, &error);
  ASSERT_TRUE(file.has_value());
  std::string first = text(file->availableData(&error));
  std::string second = text(file->availableData(&error));
  // Of the 102400 bytes, the first read gives 65536 and the second the remaining 36864; the third
  // gives none with error 0, the end of the file.
  EXPECT_EQ(first.size(), 64u * 1024);
  EXPECT_EQ(first + second, content);
  EXPECT_TRUE(file->availableData(&error).empty());
  EXPECT_EQ(error, 0);
  close(file->fileDescriptor());
}

TEST_F(FileHandleTest, WriteAllGetsEveryByteOutThroughFaults) {
  struct Case {
    const char* name;
    std::deque<Fault> faults;
    int calls;
  };
  // Every case ends with a real write of what remains, so calls is the number of faults plus one:
  // 1+1, 3+1 and 4+1.
  const Case cases[] = {
      {"interrupted, then whole", {fails(EINTR)}, 2},
      {"short writes", {shortBy(1), shortBy(3), shortBy(2)}, 4},
      {"interrupted between short writes", {shortBy(4), fails(EINTR), shortBy(1), fails(EINTR)}, 5},
  };
  const std::string payload = "abcdefghij";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Scripts this case's faults on the fresh write end, with the call count starting at 0.
    writePlan = FaultPlan{fds[1], c.faults, 0, {}};
    EXPECT_TRUE(FileHandle(fds[1]).writeAll(payload.data(), payload.size()));
    EXPECT_EQ(writePlan.calls, c.calls);
    writePlan = FaultPlan{};
    close(fds[1]);
    char buffer[64];
    // The payload fits in the 64-byte buffer, and the writer is closed, so one read gets all of
    // it. The n > 0 guard turns a failed read into an empty string rather than a negative length.
    ssize_t n = __real_read(fds[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), payload);
    close(fds[0]);
  }
}

TEST_F(FileHandleTest, WriteFailureStopsAndKeepsWhatWasWritten) {
  writePlan.fd = writeEnd();
  // As the drained pipe shows, shortBy(3) lets 3 of the 6 bytes through before the EIO stops
  // writeAll: "abc".
  writePlan.faults = {shortBy(3), fails(EIO)};
  EXPECT_FALSE(FileHandle(writeEnd()).writeAll("abcdef", 6));
  EXPECT_EQ(writePlan.calls, 2);
  EXPECT_EQ(drainPipe(), "abc");

  // Cleared first so the check sees the EBADF left by writing to the read end of the pipe, not an
  // older errno.
  errno = 0;
  EXPECT_FALSE(FileHandle(readEnd()).writeAll("x", 1));
  EXPECT_EQ(errno, EBADF);
}

// A non-blocking channel that has nothing yet is a wait, not the end: the read
// waits in poll for POLLIN and reads again.
TEST_F(FileHandleTest, ReadWaitsWhenTheChannelHasNothingYet) {
  struct Case {
    const char* name;
    std::deque<Fault> reads;
    std::deque<Fault> polls;
    bool writerClosed;  // otherwise "hello" is in the pipe
    std::string bytes;
    int error;
    int readCalls;
    int pollCalls;
  };
  // Only EAGAIN or EWOULDBLOCK leads to a poll; EINTR just reads again. Second row: 3 faults plus
  // the real read make 4 reads, of which 2 waited. Last row: the failing poll ends the call before
  // any second read.
  const Case cases[] = {
      {"EAGAIN, then data", {fails(EAGAIN)}, {}, false, "hello", 0, 2, 1},
      {"EWOULDBLOCK, EINTR, EAGAIN, then data", {fails(EWOULDBLOCK), fails(EINTR), fails(EAGAIN)}, {}, false,
       "hello", 0, 4, 2},
      {"EAGAIN, the wait interrupted, then data", {fails(EAGAIN)}, {fails(EINTR)}, false, "hello", 0, 2, 2},
      {"EAGAIN, then the end", {fails(EAGAIN)}, {}, true, "", 0, 2, 1},
      {"EAGAIN, then a failure", {fails(EAGAIN), fails(EIO)}, {}, false, "", EIO, 2, 1},
      {"EAGAIN, and the wait fails", {fails(EAGAIN)}, {fails(ENOMEM)}, false, "", ENOMEM, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    if (c.writerClosed) {
      close(fds[1]);
    } else {
      // Filled through the real write, so it is neither counted nor faulted.
      ASSERT_EQ(__real_write(fds[1], "hello", 5), 5);
    }
    readPlan = FaultPlan{fds[0], c.reads, 0, {}};
    pollPlan = FaultPlan{fds[0], c.polls, 0, {}};
    int error = -1;
    EXPECT_EQ(text(FileHandle(fds[0]).availableData(&error)), c.bytes);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(readPlan.calls, c.readCalls);
    EXPECT_EQ(pollPlan.calls, c.pollCalls);
    // Every wait must be a poll for POLLIN, one entry per call.
    EXPECT_EQ(pollPlan.events, std::vector<short>(static_cast<size_t>(c.pollCalls), POLLIN));
    readPlan = FaultPlan{};
    pollPlan = FaultPlan{};
    close(fds[0]);
    if (!c.writerClosed) close(fds[1]);
  }
}

// A channel that takes part of the bytes, then nothing for now: the write waits
// in poll for POLLOUT and writes the rest, in order, until the reader is gone.
TEST_F(FileHandleTest, WriteWaitsForRoomAndWritesTheRest) {
  struct Case {
    const char* name;
    std::deque<Fault> writes;
    std::deque<Fault> polls;
    bool whole;
    std::string arrived;
    int writeCalls;
    int pollCalls;
  };
  const std::string payload = "abcdefghij";
  // Fourth row: "abc" gets through, EAGAIN waits once, and the scripted EPIPE ends writeAll with
  // false after 3 writes. Fifth row: "abcd" gets through and the failing poll stops the write
  // after 2 writes.
  const Case cases[] = {
      {"short write, EAGAIN, then the rest", {shortBy(3), fails(EAGAIN)}, {}, true, payload, 3, 1},
      {"EAGAIN, EINTR, short write, EWOULDBLOCK, then the rest",
       {fails(EAGAIN), fails(EINTR), shortBy(2), fails(EWOULDBLOCK)}, {}, true, payload, 5, 2},
      {"EAGAIN, the wait interrupted, then the rest", {fails(EAGAIN)}, {fails(EINTR)}, true, payload, 2, 2},
      {"short write, EAGAIN, then the reader is gone", {shortBy(3), fails(EAGAIN), fails(EPIPE)}, {}, false,
       "abc", 3, 1},
      {"short write, EAGAIN, and the wait fails", {shortBy(4), fails(EAGAIN)}, {fails(ENOMEM)}, false, "abcd", 2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    writePlan = FaultPlan{fds[1], c.writes, 0, {}};
    pollPlan = FaultPlan{fds[1], c.polls, 0, {}};
    EXPECT_EQ(FileHandle(fds[1]).writeAll(payload.data(), payload.size()), c.whole);
    EXPECT_EQ(writePlan.calls, c.writeCalls);
    EXPECT_EQ(pollPlan.calls, c.pollCalls);
    EXPECT_EQ(pollPlan.events, std::vector<short>(static_cast<size_t>(c.pollCalls), POLLOUT));
    writePlan = FaultPlan{};
    pollPlan = FaultPlan{};
    close(fds[1]);
    char buffer[64];
    const ssize_t n = __real_read(fds[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), c.arrived);
    close(fds[0]);
  }
}

// ORs O_NONBLOCK into the existing flags. A failed ASSERT here returns only from this helper; the
// calling test goes on.
void setNonBlocking(int fd) { ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

// The same on a real non-blocking pipe whose writer comes late: the reads wait
// in poll, they do not spin.
TEST_F(FileHandleTest, ReadOfANonBlockingPipeWaitsForALateWriter) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  setNonBlocking(fds[0]);
  // No faults are scripted: the plan only counts the reads on this descriptor.
  readPlan.fd = fds[0];
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(__real_write(fds[1], "late", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    close(fds[1]);
  });
  const FileHandle input(fds[0]);
  int error = -1;
  EXPECT_EQ(text(input.availableData(&error)), "late");
  EXPECT_EQ(error, 0);
  // After the writer closes, the second call waits once more and then sees end of input, with
  // error 0.
  EXPECT_TRUE(input.availableData(&error).empty());
  EXPECT_EQ(error, 0);
  writer.join();
  // Each wait is one EAGAIN and one poll; a loop that spins would read thousands of times.
  EXPECT_LE(readPlan.calls, 4);
  close(fds[0]);
}

// A non-blocking pipe of the smallest size, whose reader waits until the pipe is
// full and then takes little at a time: every byte arrives, in order.
TEST_F(FileHandleTest, WriteToASmallNonBlockingPipeGetsEveryByteToAPausingReader) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe's real capacity is returned and asserted positive before it is used as a size.
  const int capacity = fcntl(fds[1], F_SETPIPE_SZ, 1);  // rounded up to one page
  ASSERT_GT(capacity, 0);
  setNonBlocking(fds[1]);
  // Sixteen full pipes plus 3 bytes, so the last write is a partial one.
  std::string payload(static_cast<size_t>(capacity) * 16 + 3, '\0');
  // A period of 23 makes a lost or repeated block shift the pattern, which the final comparison
  // would catch.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);
  std::string arrived;
  std::thread reader([&] {
    // The deadline keeps the reader from waiting forever if the pipe never fills.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int queued = 0;
    // FIONREAD reports the bytes queued in the pipe; the reader waits until they reach the
    // capacity, which forces the writer into EAGAIN.
    while (ioctl(fds[0], FIONREAD, &queued) == 0 && queued < capacity &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(queued, capacity) << "the pipe never filled";
    char buffer[1000];
    ssize_t n;
    while ((n = __real_read(fds[0], buffer, sizeof buffer)) > 0) arrived.append(buffer, static_cast<size_t>(n));
  });
  // Only counts the waits; nothing is faulted.
  pollPlan.fd = fds[1];
  EXPECT_TRUE(FileHandle(fds[1]).writeAll(payload.data(), payload.size()));
  EXPECT_GE(pollPlan.calls, 1) << "the write never waited for room";
  pollPlan = FaultPlan{};
  // Must come before join: the reader's loop ends only when read returns 0 after the writer has
  // gone.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(arrived.size(), payload.size());
  // EXPECT_TRUE on == avoids printing two strings of tens of kilobytes on failure.
  EXPECT_TRUE(arrived == payload);
}

TEST_F(FileHandleTest, OpeningAMissingPathFailsWithoutCreatingIt) {
  using Opener = std::optional<FileHandle> (*)(const std::string&, int*);
  const std::pair<const char*, Opener> openers[] = {
      {"reading", &FileHandle::forReadingAtPath},
      {"writing", &FileHandle::forWritingAtPath},
  };
  for (const auto& [name, open] : openers) {
    SCOPED_TRACE(name);
    std::string missing = path("missing");
    int error = 0;
    EXPECT_FALSE(open(missing, &error).has_value());
    EXPECT_EQ(error, ENOENT);
    // The path must still not exist, so neither opener created it.
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
  }
}

TEST_F(FileHandleTest, OpenedDescriptorsCloseOnExec) {
  std::string name = path("file");
  int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  int error = -1;
  // Both openers open the same file; each handle is checked and then its descriptor closed by the
  // test.
  for (auto handle :
       {FileHandle::forReadingAtPath(name, &error), FileHandle::forWritingAtPath(name, &error)}) {
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fcntl(handle->fileDescriptor(), F_GETFD) & FD_CLOEXEC);
    close(handle->fileDescriptor());
  }
}

TEST_F(FileHandleTest, NamedPipeOpenedForWritingWaitsForItsReader) {
  std::string fifo = path("events");
  // Opening a FIFO for writing blocks until some reader opens it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> opened{false};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    int error = -1;
    auto output = FileHandle::forWritingAtPath(fifo, &error);
    opened = true;
    // If the open failed, written stays false and the check after the join reports it.
    if (!output) return;
    written = output->writeAll("ping\n", 5);
    close(output->fileDescriptor());
  });
  // Only fails when open returns without a reader; a slow machine can only hide that.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // After 200 ms the writer must still be blocked in its open.
  EXPECT_FALSE(opened);

  int error = -1;
  // This open releases the blocked writer.
  auto input = FileHandle::forReadingAtPath(fifo, &error);
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(text(input->availableData(&error)), "ping\n");
  writer.join();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(written);
  // The writer has been joined and has closed its end, so the next read sees end of input with
  // error 0.
  EXPECT_TRUE(input->availableData(&error).empty());
  EXPECT_EQ(error, 0);
  close(input->fileDescriptor());
}

}  // namespace
