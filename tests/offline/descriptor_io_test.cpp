// tovrin's whole reads and writes, with read, write and poll wrapped at link time
// (syscall_faults.h): a non-blocking channel that has nothing yet, or no room
// yet, is waited for in poll; interrupted calls are retried; any other failure
// ends the read or the write with what got through.
#include "descriptor_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "syscall_faults.h"

namespace {

using test_support::Fault;
using test_support::fails;
using test_support::FaultPlan;
using test_support::pollPlan;
using test_support::readPlan;
using test_support::shortBy;
using test_support::writePlan;

// Owns both ends of one pipe. The destructor clears the fault plans before it closes anything, so
// a plan aimed at these descriptor numbers cannot reach the next row's pipe, which may get the
// same numbers.
struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    test_support::clearFaultPlans();
    closeReadEnd();
    closeWriteEnd();
  }
  void closeReadEnd() {
    // Setting the end to -1 after closing lets a test close an end early and the destructor run
    // later without closing a number twice.
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void closeWriteEnd() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

struct ReadRow {
  const char* name;
  std::deque<Fault> reads;
  std::deque<Fault> polls;
  std::string read;  // what readFull returns; "abcdefghij" is in the pipe, then its end
  // The count includes the last read, the one that returns 0 at the end. For "EAGAIN, then data":
  // EAGAIN, then a poll, then one read gets all ten bytes, then the end, which makes 3 reads and 1
  // poll.
  int readCalls;
  // Each failed wait counts as a call. For "EAGAIN, the wait interrupted, then data": the
  // interrupted poll is retried, which makes 2 polls around 3 reads.
  int pollCalls;
};

TEST(DescriptorIo, ReadFullWaitsRetriesAndStops) {
  const std::string payload = "abcdefghij";
  const ReadRow rows[] = {
      {"all at once, then the end", {}, {}, payload, 2, 0},
      {"in short reads", {shortBy(3), shortBy(1), shortBy(4)}, {}, payload, 5, 0},
      {"interrupted twice", {fails(EINTR), shortBy(5), fails(EINTR)}, {}, payload, 5, 0},
      {"EAGAIN, then data", {fails(EAGAIN)}, {}, payload, 3, 1},
      {"EWOULDBLOCK between short reads", {shortBy(2), fails(EWOULDBLOCK), shortBy(2), fails(EAGAIN)}, {}, payload,
       6, 2},
      {"EAGAIN, the wait interrupted, then data", {fails(EAGAIN)}, {fails(EINTR)}, payload, 3, 2},
      {"EAGAIN, and the wait fails", {shortBy(4), fails(EAGAIN)}, {fails(ENOMEM)}, "abcd", 2, 1},
      {"a read error ends the input", {shortBy(6), fails(EIO)}, {}, "abcdef", 2, 0},
      {"a read error at once", {fails(EBADF)}, {}, "", 1, 0},
  };
  for (const ReadRow& row : rows) {
    SCOPED_TRACE(row.name);
    Pipe channel;
    // The real write fills the pipe without being counted or faulted. Closing the write end gives
    // readFull an end of input, so a row ends without a failure.
    ASSERT_EQ(__real_write(channel.fds[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    channel.closeWriteEnd();
    // The plans are set only after the pipe is filled, with no calls counted and no poll events
    // recorded yet.
    readPlan = FaultPlan{channel.fds[0], row.reads, 0, {}};
    pollPlan = FaultPlan{channel.fds[0], row.polls, 0, {}};
    // The buffer is larger than the payload, so readFull stops only at the end or on a failure.
    // The 0x55 fill shows any byte it writes past what it returns.
    std::vector<char> buffer(64, '\x55');
    const size_t got = readFull(channel.fds[0], buffer.data(), buffer.size());
    EXPECT_EQ(std::string(buffer.data(), got), row.read);
    EXPECT_EQ(readPlan.calls, row.readCalls);
    EXPECT_EQ(pollPlan.calls, row.pollCalls);
    // Each wait must ask for POLLIN alone.
    EXPECT_EQ(pollPlan.events, std::vector<short>(static_cast<size_t>(row.pollCalls), POLLIN));
  }
}

// A read that fills the buffer stops there: the rest stays for the next one.
TEST(DescriptorIo, ReadFullReadsNoMoreThanAsked) {
  Pipe channel;
  ASSERT_EQ(__real_write(channel.fds[1], "abcdef", 6), 6);
  // A short first read makes readFull call again to fill the four bytes. The count of 2 shows it
  // makes no third call once the buffer is full.
  readPlan = FaultPlan{channel.fds[0], {shortBy(1)}, 0, {}};
  char buffer[4];
  ASSERT_EQ(readFull(channel.fds[0], buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(readPlan.calls, 2);
  channel.closeWriteEnd();
  // The two bytes left from the first call are still in the pipe. With the write end closed,
  // readFull returns them and stops at the end.
  ASSERT_EQ(readFull(channel.fds[0], buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ef");
}

struct WriteRow {
  const char* name;
  std::deque<Fault> writes;
  std::deque<Fault> polls;
  // What a real read finds in the pipe after writeWhole, which returns nothing that is checked.
  std::string arrived;
  int writeCalls;
  int pollCalls;
};

TEST(DescriptorIo, WriteWholeWaitsRetriesAndStops) {
  const std::string payload = "abcdefghij";
  const WriteRow rows[] = {
      {"at once", {}, {}, payload, 1, 0},
      {"in short writes", {shortBy(1), shortBy(3), shortBy(2)}, {}, payload, 4, 0},
      {"interrupted between short writes", {shortBy(4), fails(EINTR), shortBy(1), fails(EINTR)}, {}, payload, 5,
       0},
      {"short write, EAGAIN, then the rest", {shortBy(3), fails(EAGAIN)}, {}, payload, 3, 1},
      {"EAGAIN, EWOULDBLOCK, then the rest", {fails(EAGAIN), fails(EWOULDBLOCK)}, {}, payload, 3, 2},
      {"EAGAIN, the wait interrupted, then the rest", {fails(EAGAIN)}, {fails(EINTR)}, payload, 2, 2},
      {"short write, EAGAIN, and the wait fails", {shortBy(4), fails(EAGAIN)}, {fails(ENOMEM)}, "abcd", 2, 1},
      {"short write, then the reader is gone", {shortBy(3), fails(EPIPE)}, {}, "abc", 2, 0},
      {"a write error at once", {fails(EIO)}, {}, "", 1, 0},
  };
  // A row such as "EAGAIN, EWOULDBLOCK, then the rest" runs write EAGAIN, poll, write EWOULDBLOCK,
  // poll, then one write of all ten bytes: 3 writes and 2 polls. EPIPE and EIO stop at once, with
  // no poll.
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(row.name);
    Pipe channel;
    writePlan = FaultPlan{channel.fds[1], row.writes, 0, {}};
    pollPlan = FaultPlan{channel.fds[1], row.polls, 0, {}};
    writeWhole(channel.fds[1], payload.data(), payload.size());
    EXPECT_EQ(writePlan.calls, row.writeCalls);
    EXPECT_EQ(pollPlan.calls, row.pollCalls);
    EXPECT_EQ(pollPlan.events, std::vector<short>(static_cast<size_t>(row.pollCalls), POLLOUT));
    // The plans are cleared before the write end closes and before the check below reads the pipe.
    test_support::clearFaultPlans();
    channel.closeWriteEnd();
    char buffer[64];
    // One real read of up to 64 bytes takes everything the ten-byte payload left. A result of 0 or
    // -1 counts as nothing arrived.
    const ssize_t n = __real_read(channel.fds[0], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), row.arrived);
  }
}

}  // namespace
