// The event writers of selvane, on a pipe standing in for the event channel:
// exact bytes where the line has one member, text that is not UTF-8, and a host
// that does not read: the writer never waits for it, keeps the newest partial
// result and every line that must go out, and leaves the host's own descriptor
// as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "event_channel.h"
#include "event_writer.h"
#include "files.h"
#include "state.h"

namespace {

// Reads fd on a thread of its own, from when it is started until stopped.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~Reader() { stop(); }
  // Everything read; call after stop().
  const std::string& text() const { return text_; }
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
  }

 private:
  void run() {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    for (;;) {
      const bool last = stopping_;  // read once more after the stop, for what came before it
      for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) text_.append(buffer, static_cast<size_t>(n));
      if (last) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int fd_;
  std::atomic<bool> stopping_{false};
  std::string text_;
  std::thread thread_;
};

class EventWriter : public testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    ASSERT_EQ(pipe(fds), 0);  // no child is started here
    outputHandle = FileHandle(fds[1]);
  }
  void TearDown() override {
    // Whatever still waits goes out before the next case's channel takes over.
    if (fds[0] >= 0) {
      Reader rest(fds[0]);
      finishEventLines();
    }
    outputHandle = FileHandle::standardOutput();
    if (fds[0] >= 0) close(fds[0]);
    close(fds[1]);
  }
  // What the writers have put on the channel so far.
  std::string written() {
    std::string text;
    char buffer[4096];
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    return text;
  }
  int fds[2] = {-1, -1};
};

TEST_F(EventWriter, ErrorLineBytes) {
  const struct {
    std::string message, line;
  } rows[] = {
      {"speech_recognizer_unavailable", "{\"error\":\"speech_recognizer_unavailable\"}\n"},
      {"recognition_error: a/b \"c\" \\d", "{\"error\":\"recognition_error: a\\/b \\\"c\\\" \\\\d\"}\n"},
      {"x\ny\tz\r\x01\x1f", "{\"error\":\"x\\ny\\tz\\r\\u0001\\u001f\"}\n"},
      {"caf\xc3\xa9 \xe6\xbc\xa2", "{\"error\":\"caf\xc3\xa9 \xe6\xbc\xa2\"}\n"},
      {"", "{\"error\":\"\"}\n"},
  };
  for (const auto& row : rows) {
    writeError(row.message);
    EXPECT_EQ(written(), row.line) << row.message;
  }
}

// Bytes that are not UTF-8 give U+FFFD in their place; the event is never dropped.
TEST_F(EventWriter, InvalidUtf8IsReplaced) {
  const std::string kReplacement = "\xef\xbf\xbd";
  const struct {
    std::string text, expected;
  } rows[] = {
      {"bad \xff\xfe bytes", "bad " + kReplacement + kReplacement + " bytes"},
      {"end \xc3", "end " + kReplacement},
      {"cut \xe6\xbc! ok", "cut " + kReplacement + "! ok"},
      {"\xe6\xbc\xa2 kept", "\xe6\xbc\xa2 kept"},
  };
  for (const auto& row : rows) {
    writeResult(row.text, true);
    const std::string line = written();
    ASSERT_FALSE(line.empty()) << "event dropped for " << row.text;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    EXPECT_EQ(event, (nlohmann::json{{"text", row.expected}, {"isFinal", true}})) << line;
  }
}

std::string resultLine(const std::string& text, bool isFinal) {
  return nlohmann::json{{"text", text}, {"isFinal", isFinal}}.dump() + "\n";
}

// A text longer than a pipe holds, so its line is still in flight when the next comes.
std::string longText(char letter) { return std::string(200 * 1024, letter); }

// The host reads nothing meanwhile: the first line is in flight, p2 is replaced by
// p3 before it could go out, and the error and the final result always go out.
TEST_F(EventWriter, KeepsTheNewestPartialAndEveryLineThatMustGoOut) {
  writeResult(longText('a'), false);
  writeResult(longText('b'), false);
  writeResult(longText('c'), false);
  writeError("recognition_error: gone");
  writeResult(longText('c'), true);
  Reader host(fds[0]);
  finishEventLines();
  host.stop();
  EXPECT_TRUE(host.text() == resultLine(longText('a'), false) + resultLine(longText('c'), false) +
                                 "{\"error\":\"recognition_error: gone\"}\n" + resultLine(longText('c'), true))
      << host.text().size() << " bytes";
}

// Partials separated by a line that must go out are not merged across it.
TEST_F(EventWriter, ReplacesOnlyAPartialThatIsLastInLine) {
  writeResult(longText('a'), false);
  writeResult(longText('b'), false);
  writeJSON(nlohmann::json{{"error", "e"}});
  writeResult(longText('c'), false);
  writeResult(longText('d'), false);
  Reader host(fds[0]);
  finishEventLines();
  host.stop();
  EXPECT_TRUE(host.text() == resultLine(longText('a'), false) + resultLine(longText('b'), false) +
                                 "{\"error\":\"e\"}\n" + resultLine(longText('d'), false))
      << host.text().size() << " bytes";
}

// O_NONBLOCK belongs to the open file description, which the host shares: the
// writer must not wait on a full channel, nor set the flag on the host's side.
TEST(EventWriterChannels, NeverWaitsAndLeavesTheHostsDescriptorAsItWas) {
  signal(SIGPIPE, SIG_IGN);
  const struct {
    const char* name;
    bool socket;
  } rows[] = {{"pipe", false}, {"socket pair", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    int ends[2];
    ASSERT_EQ(row.socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends), 0);
    const int reading = ends[0];
    const int writing = ends[1];
    const int flagsBefore = fcntl(writing, F_GETFL);
    outputHandle = FileHandle(writing);
    const std::string huge(4 * 1024 * 1024, 'h');  // more than any buffer takes
    writeResult(huge, false);                       // returns, the host reading nothing
    writeResult("last", true);
    EXPECT_EQ(fcntl(writing, F_GETFL), flagsBefore);
    Reader host(reading);
    finishEventLines();
    host.stop();
    EXPECT_TRUE(host.text() == resultLine(huge, false) + resultLine("last", true)) << host.text().size() << " bytes";
    outputHandle = FileHandle::standardOutput();
    close(ends[0]);
    close(ends[1]);
  }
}

// A reader that has gone: the lines are dropped and finishing does not wait for
// room that never comes (EPIPE ends it); a channel that replaces it gets lines again.
TEST_F(EventWriter, DropsLinesOnceTheReaderIsGone) {
  close(fds[0]);
  fds[0] = -1;
  writeResult(longText('a'), false);
  writeResult("final", true);
  finishEventLines();
  int next[2];
  ASSERT_EQ(pipe(next), 0);
  outputHandle = FileHandle(next[1]);
  writeResult("next", true);
  Reader host(next[0]);
  finishEventLines();
  host.stop();
  EXPECT_EQ(host.text(), resultLine("next", true));
  outputHandle = FileHandle(fds[1]);
  close(next[0]);
  close(next[1]);
}

// How the writer reaches each kind of channel, and that none of the ways waits or
// changes the host's side: the handed-over descriptor keeps its flags.
TEST(EventChannelKinds, FitTheChannelAndNeverWait) {
  signal(SIGPIPE, SIG_IGN);
  test_support::TempDir dir;
  const std::string fifo = dir.file("events.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int fifoReader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifoReader, 0);
  std::optional<FileHandle> ownPipe = FileHandle::forWritingAtPath(fifo, nullptr);
  ASSERT_TRUE(ownPipe);
  int pipeEnds[2], socketEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
  const int file = open(dir.file("events.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
#if defined(__linux__)
  const auto handedPipe = EventChannel::Kind::kNonBlocking;  // reopened privately through /proc
#else
  const auto handedPipe = EventChannel::Kind::kPolledPieces;
#endif
  const struct {
    const char* name;
    FileHandle handle;
    int reader;  // -1: nothing to fill
    EventChannel::Kind kind;
    bool privateDescription;
  } rows[] = {
      {"a pipe handed over", FileHandle(pipeEnds[1]), pipeEnds[0], handedPipe, handedPipe == EventChannel::Kind::kNonBlocking},
      {"the output pipe opened here", *ownPipe, fifoReader, EventChannel::Kind::kNonBlocking, false},
      {"a socket", FileHandle(socketEnds[1]), socketEnds[0], EventChannel::Kind::kSocket, false},
      {"a regular file", FileHandle(file), -1, EventChannel::Kind::kPlain, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int fd = row.handle.fileDescriptor();
    const int flagsBefore = fcntl(fd, F_GETFL);
    EventChannel channel = openEventChannel(row.handle);
    EXPECT_EQ(channel.kind, row.kind);
    EXPECT_EQ(channel.privateFd >= 0, row.privateDescription);
    EXPECT_TRUE(isChannelFor(channel, row.handle));
    if (!row.handle.ownsDescription()) {
      EXPECT_EQ(fcntl(fd, F_GETFL), flagsBefore) << "the host's flags changed";
    }
    if (row.reader >= 0) {
      // Filled until it refuses: EAGAIN, never a wait.
      const std::string block(65536, 'x');
      ssize_t n;
      size_t total = 0;
      while ((n = writeWithoutWaiting(channel, block.data(), block.size())) > 0) total += static_cast<size_t>(n);
      EXPECT_EQ(n, -1);
      EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
      EXPECT_GT(total, 0u);
    }
    closeEventChannel(channel);
  }
  for (int fd : {fifoReader, ownPipe->fileDescriptor(), pipeEnds[1], socketEnds[0], socketEnds[1], file}) close(fd);
}

// A pipe written as far as poll() reports room, as on macOS where nothing can be
// reopened privately: pieces of at most PIPE_BUF bytes, never a wait on a full pipe.
TEST(EventChannelKinds, PolledPiecesFillAPipeWithoutWaiting) {
  signal(SIGPIPE, SIG_IGN);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  EventChannel polled;
  polled.kind = EventChannel::Kind::kPolledPieces;
  polled.fd = ends[1];
  const std::string block(65536, 'p');
  ssize_t n;
  size_t total = 0;
  while ((n = writeWithoutWaiting(polled, block.data(), block.size())) > 0) {
    EXPECT_LE(n, PIPE_BUF);
    total += static_cast<size_t>(n);
  }
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_GT(total, 0u);
  EXPECT_EQ(fcntl(ends[1], F_GETFL) & O_NONBLOCK, 0) << "the descriptor was made non-blocking";
  // The reader gone: the failure is reported at once, and a wait for room ends.
  close(ends[0]);
  EXPECT_EQ(writeWithoutWaiting(polled, "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_TRUE(waitForRoom(polled));
  close(ends[1]);
}

// A fatal path on another thread takes over while a line is half written: it
// writes the rest, so the next bytes on the channel start a line, and the writer
// writes nothing after it. Run in a child: the writer stays stopped for good.
TEST(EventWriterFatalPath, FinishesTheLineInFlightAndStopsTheWriter) {
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        int ends[2];
        if (pipe(ends) != 0) _exit(3);
        outputHandle = FileHandle(ends[1]);
        writeResult(longText('a'), false);  // in flight: the pipe holds only part of it
        writeResult("queued", false);
        std::string seen;
        {
          Reader host(ends[0]);
          std::thread fatal([] { finishEventLineInFlight(); });
          fatal.join();
          finishEventLineInFlight();  // a second call does nothing
          writeResult("after", true);  // the writer is stopped
          finishEventLines();
          const std::string mark = "{\"error\":\"fatal\"}\n";  // what the fatal path writes next
          if (write(ends[1], mark.data(), mark.size()) != static_cast<ssize_t>(mark.size())) _exit(4);
          host.stop();
          seen = host.text();
        }
        _exit(seen == resultLine(longText('a'), false) + "{\"error\":\"fatal\"}\n" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
