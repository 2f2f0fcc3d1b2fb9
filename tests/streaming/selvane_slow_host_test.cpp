// A host that stops reading costs selvane no memory. selvane-scripted plays a long
// dictation written fast: 800 partial results, each the whole text so far (up to
// 54 KB a line, 21 MB in all), then the final result. A host that reads
// throughout sets the memory to compare with; a host that stops reading after the
// first lines, and one that reads nothing until the input has ended, must see
// selvane take all the audio and reach its final result meanwhile, with its peak
// memory (VmHWM, read while it waits to write its last lines) within a few
// megabytes of the reading host's. Every host then gets whole lines in order: the
// revisions it could take, the newest, and the final result last. Both channel
// modes: standard output, and the named pipes that selvane opens itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files.h"
#include "process.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::Clock;

const std::string kPhrase = "then the next words of the note, said clearly and a little slowly. ";  // 68 bytes
constexpr int kPartials = 800;
constexpr int kSamplesPerPartial = 16;
// The audio arrives at once; the recognizer's results come at its own pace.
constexpr int kMillisecondsPerPartial = 2;
// A writer that queued every line behind a blocked write would hold 21 MB here.
constexpr long kToleranceKb = 6 * 1024;
const std::string kFinalSeen = "[maribek] Final result received, exiting";

enum class Host { kReadsThroughout, kStopsAfterTheFirstLines, kReadsOnlyAfterTheInputEnded, kGoesAway };

const char* nameOf(Host host) {
  switch (host) {
    case Host::kReadsThroughout: return "a host that reads throughout";
    case Host::kStopsAfterTheFirstLines: return "a host that stops reading after the first lines";
    case Host::kReadsOnlyAfterTheInputEnded: return "a host that reads nothing until the input has ended";
    case Host::kGoesAway: return "a host that closes its events unread while selvane waits to write them";
  }
  return "";
}

struct HostRun {
  int status = -1;
  std::string events;
  std::string diagnostics;
  long peakKb = -1;             // the highest VmHWM seen while the process ran
  bool stalledUntilFinal = false;  // the host did not read until selvane had its final result
  bool audioTakenWhileStalled = false;
};

long hwmKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;  // gone, or a zombie
}

std::string scriptText() {
  return json{{"dictation", {{"phrase", kPhrase}, {"partials", kPartials}, {"everySamples", kSamplesPerPartial},
                           {"everyMs", kMillisecondsPerPartial}}}}
             .dump() +
         "\n" +
         json{{"at", "end"}, {"result", {{"text", kPhrase}, {"isFinal", true}, {"repeat", kPartials + 1}}}}.dump() +
         "\n";
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Appends what fd has now; false at its end.
bool drain(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

class SelvaneSlowHost : public testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

  // Starts selvane-scripted; on return eventsFd and audioFd are the host's ends.
  void start(bool namedPipes, test_support::Child& child, int& eventsFd, int& audioFd) {
    test_support::writeFile(dir.file("script.jsonl"), scriptText());
    const std::vector<std::string> env{"SELVANE_SCRIPT=" + dir.file("script.jsonl")};
    if (!namedPipes) {
      child = test_support::spawn(SELVANE_SCRIPTED, {}, env);
      eventsFd = child.stdoutFd;
      audioFd = child.stdinFd;
      return;
    }
    const std::string in = dir.file("in.fifo"), out = dir.file("out.fifo");
    unlink(in.c_str());
    unlink(out.c_str());
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
    child = test_support::spawn(SELVANE_SCRIPTED, {"--input-pipe=" + in, "--output-pipe=" + out}, env);
    // The host's order: the reading end of the output first, then the input.
    eventsFd = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(eventsFd, 0);
    const auto until = Clock::now() + seconds(30);
    for (;;) {
      audioFd = open(in.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (audioFd >= 0) break;
      ASSERT_EQ(errno, ENXIO);
      ASSERT_LT(Clock::now(), until) << "selvane did not open its input pipe";
      std::this_thread::sleep_for(milliseconds(10));
    }
    fcntl(audioFd, F_SETFL, 0);
  }

  HostRun runHost(bool namedPipes, Host host) {
    HostRun run;
    test_support::Child child;
    int eventsFd = -1, audioFd = -1;
    start(namedPipes, child, eventsFd, audioFd);
    if (eventsFd < 0 || audioFd < 0) {
      if (child.pid > 0) test_support::waitForExit(child.pid, Clock::now());  // ends it
      return run;
    }
    setNonBlocking(eventsFd);
    setNonBlocking(child.stderrFd);

    // The audio goes in as fast as selvane takes it, from a thread of its own.
    std::atomic<bool> audioWritten{false};
    std::thread writer([&] {
      test_support::writeAll(audioFd, std::string(2 * kSamplesPerPartial * (kPartials + 10), '\x11'));
      close(audioFd);
      audioWritten = true;
    });

    const auto deadline = Clock::now() + seconds(150);  // a row takes about 35 s under TSan
    const size_t firstLinesBytes = 20 * 1024;
    bool eventsOpen = true, errorsOpen = true, resumed = host == Host::kReadsThroughout;
    while ((eventsOpen || errorsOpen) && Clock::now() < deadline) {
      const bool reading = resumed || (host == Host::kStopsAfterTheFirstLines && run.events.size() < firstLinesBytes);
      if (!resumed && !reading && run.diagnostics.find(kFinalSeen) != std::string::npos) {
        // selvane has its final result and waits for the host to take its lines.
        run.stalledUntilFinal = true;
        run.audioTakenWhileStalled = audioWritten;
        resumed = true;
        if (host == Host::kGoesAway) {
          close(eventsFd);
          eventsFd = -1;
          eventsOpen = false;
        }
      }
      // Only once it has written: before its exec the child is a copy of this
      // process, whose memory holds the lines of earlier runs.
      const long hwm = run.diagnostics.empty() ? -1 : hwmKb(child.pid);
      if (hwm > run.peakKb) run.peakKb = hwm;
      std::vector<pollfd> fds;
      if (errorsOpen) fds.push_back({child.stderrFd, POLLIN, 0});
      if (eventsOpen && reading) fds.push_back({eventsFd, POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      if (errorsOpen) errorsOpen = drain(child.stderrFd, run.diagnostics);
      if (eventsOpen && reading) eventsOpen = drain(eventsFd, run.events);
    }
    writer.join();
    EXPECT_FALSE(eventsOpen || errorsOpen) << nameOf(host) << ": the channels did not end";
    run.status = test_support::waitForExit(child.pid, deadline);
    if (eventsFd >= 0) close(eventsFd);  // on standard output, child.stdoutFd itself
    if (namedPipes) {
      close(child.stdoutFd);
      close(child.stdinFd);
    }
    close(child.stderrFd);
    return run;
  }

  test_support::TempDir dir;
};

// Whole lines in order: partial results of growing text, the final result last.
void expectWholeLinesInOrder(const HostRun& run, const char* host) {
  SCOPED_TRACE(host);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back(), '\n') << "the last line is cut";
  const std::vector<std::string> lines = test_support::splitLines(run.events);
  size_t lastRepeat = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const json event = json::parse(lines[i], nullptr, false);
    ASSERT_TRUE(event.is_object()) << "line " << i << " is cut or broken: " << lines[i].substr(0, 100);
    const std::string text = event.at("text").get<std::string>();
    const bool isFinal = event.at("isFinal").get<bool>();
    ASSERT_EQ(text.size() % kPhrase.size(), 0u) << "line " << i;
    const size_t repeat = text.size() / kPhrase.size();
    EXPECT_GT(repeat, lastRepeat) << "line " << i << " is out of order";
    lastRepeat = repeat;
    EXPECT_EQ(isFinal, i + 1 == lines.size()) << "line " << i;
  }
  EXPECT_EQ(lastRepeat, static_cast<size_t>(kPartials + 1)) << "the final result is not the last line";
  if (lines.size() >= 2) {
    const json newest = json::parse(lines[lines.size() - 2]);
    EXPECT_EQ(newest.at("text").get<std::string>().size(), kPhrase.size() * kPartials)
        << "the newest partial result did not come before the final";
  }
}

TEST_P(SelvaneSlowHost, MemoryStaysFlatAndLinesStayWhole) {
  const bool namedPipes = GetParam();
  const HostRun reading = runHost(namedPipes, Host::kReadsThroughout);
  EXPECT_EQ(reading.status, 0) << reading.diagnostics;
  expectWholeLinesInOrder(reading, nameOf(Host::kReadsThroughout));
  ASSERT_GT(reading.peakKb, 0);

  for (Host host : {Host::kStopsAfterTheFirstLines, Host::kReadsOnlyAfterTheInputEnded}) {
    SCOPED_TRACE(nameOf(host));
    const HostRun stalled = runHost(namedPipes, host);
    EXPECT_EQ(stalled.status, 0) << stalled.diagnostics;
    EXPECT_TRUE(stalled.stalledUntilFinal) << "selvane did not reach its final result while the host was not reading";
    EXPECT_TRUE(stalled.audioTakenWhileStalled) << "the audio was held up by the events left unread";
    expectWholeLinesInOrder(stalled, nameOf(host));
    EXPECT_LT(stalled.peakKb, reading.peakKb + kToleranceKb)
        << "peak memory " << stalled.peakKb << " kB against " << reading.peakKb << " kB for a reading host";
    // The host fell behind: it got the newest revision, not every one.
    EXPECT_LT(test_support::splitLines(stalled.events).size(), static_cast<size_t>(kPartials));
  }
}

// The host closes its reading end while selvane waits at its exit for room for the
// newest partial result and the final: the exit does not wait for a reader that
// has gone (EPIPE ends it), and the status is the run's.
TEST_P(SelvaneSlowHost, AHostThatGoesAwayDoesNotHoldTheExit) {
  const HostRun gone = runHost(GetParam(), Host::kGoesAway);
  EXPECT_TRUE(gone.stalledUntilFinal) << "selvane did not reach its final result while the host was not reading";
  EXPECT_EQ(gone.status, 0) << "the process did not exit by itself: " << gone.diagnostics;
}

INSTANTIATE_TEST_SUITE_P(Channels, SelvaneSlowHost, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "NamedPipes" : "StandardOutput");
                         });

}  // namespace
