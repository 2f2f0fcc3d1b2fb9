// selvane started by a host that hands over an odd signal state: SIGCHLD,
// SIGALRM and the stop signals ignored, every signal blocked (both pass through
// exec). Nothing of it may change a verdict, stop a bound or keep the host's
// channels open. A load that never returns comes from a stand-in for the
// library's ps_init (FATAL_LOAD=hang, loaded with LD_PRELOAD).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "process.h"

namespace {

using test_support::Clock;

constexpr int kIgnoredByTheHost[] = {SIGCHLD, SIGALRM, SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Starts selvane with the careless host's signal state, which the test process
// keeps only while it forks.
test_support::Child spawnFromCarelessHost(const std::vector<std::string>& environment) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous[std::size(kIgnoredByTheHost)];
  for (size_t i = 0; i < std::size(kIgnoredByTheHost); ++i) sigaction(kIgnoredByTheHost[i], &ignore, &previous[i]);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  test_support::Child child = test_support::spawn(SELVANE_PATH, {}, environment);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  for (size_t i = 0; i < std::size(kIgnoredByTheHost); ++i) sigaction(kIgnoredByTheHost[i], &previous[i], nullptr);
  return child;
}

std::vector<std::string> withShim(std::vector<std::string> environment) {
  environment.push_back("LD_PRELOAD=" FATAL_DECODER_SHIM);
  // AddressSanitizer wants its runtime first among the preloaded libraries.
  environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  return environment;
}

struct Outcome {
  std::string events;
  std::string diagnostics;
  int status = -1;  // the wait status; -1: no end by the deadline
};

Outcome noteThrough(const test_support::Child& child) {
  // selvane may end before it has read all: the writer then sees EPIPE, not SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const std::string note = test_support::readFile(TEST_NOTE_PATH);
  std::thread writer([&] {
    test_support::writeAll(child.stdinFd, note);
    close(child.stdinFd);
  });
  std::map<int, std::string> output;
  const auto deadline = Clock::now() + std::chrono::minutes(2);
  test_support::readToEnd({child.stdoutFd, child.stderrFd}, output, deadline);
  Outcome run;
  run.status = test_support::waitForStatus(child.pid, deadline);
  writer.join();
  run.events = output[child.stdoutFd];
  run.diagnostics = output[child.stderrFd];
  return run;
}

std::string lastLine(const std::string& text) {
  const std::vector<std::string> lines = test_support::splitLines(text);
  return lines.empty() ? std::string() : lines.back();
}

// The same note through a careful host and a careless one: the same final
// result and status. Before, the trial load's wait failed with SIGCHLD ignored
// and was taken for a good load.
TEST(SelvaneHostState, TheHostsSignalStateChangesNoVerdict) {
  const Outcome careful = noteThrough(test_support::spawn(SELVANE_PATH, {}));
  const Outcome careless = noteThrough(spawnFromCarelessHost({}));
  ASSERT_NE(careful.status, -1) << "no end within 2 minutes";
  ASSERT_NE(careless.status, -1) << "no end within 2 minutes, careless host";
  EXPECT_TRUE(WIFEXITED(careless.status) && WEXITSTATUS(careless.status) == 0) << careless.diagnostics;
  EXPECT_EQ(careless.status, careful.status);
  const auto final = nlohmann::json::parse(lastLine(careless.events), nullptr, false);
  ASSERT_TRUE(final.is_object()) << careless.events;
  EXPECT_EQ(final.value("isFinal", false), true);
  EXPECT_FALSE(final.value("text", std::string()).empty());
  EXPECT_EQ(lastLine(careless.events), lastLine(careful.events));
}

// A load that never returns ends start-up at selvane's own deadline (30 s), with
// SIGALRM ignored and blocked by the host. Before, the trial child's alarm never
// fired and selvane waited for it for ever.
TEST(SelvaneHostState, ALoadThatNeverReturnsEndsStartUpWithinItsBound) {
  const auto start = Clock::now();
  test_support::Child child = spawnFromCarelessHost(withShim({"FATAL_LOAD=hang"}));
  close(child.stdinFd);
  std::map<int, std::string> output;
  const auto deadline = start + std::chrono::seconds(90);
  EXPECT_TRUE(test_support::readToEnd({child.stdoutFd, child.stderrFd}, output, deadline))
      << "the channels did not end within 90 s";
  const int status = test_support::waitForStatus(child.pid, deadline);
  ASSERT_NE(status, -1) << "selvane did not end within 90 s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  EXPECT_EQ(output[child.stdoutFd], "{\"error\":\"speech_recognizer_not_available\"}\n");
  EXPECT_EQ(lastLine(output[child.stderrFd]), "[maribek] Speech model could not be loaded: loading took longer than 30 s")
      << output[child.stderrFd];
}

// A host that kills selvane during start-up (here while the model loads, for
// good) sees its event channel end at once, whatever it handed over: SIGTERM
// takes its default back. Before, SIGTERM was ignored as the host had it, and
// after SIGKILL the trial child kept the channels open for as long as it lived.
TEST(SelvaneHostState, AKillDuringStartUpEndsTheEventChannelAtOnce) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    test_support::Child child = spawnFromCarelessHost(withShim({"FATAL_LOAD=hang"}));
    std::string diagnostics;
    const auto ready = Clock::now() + std::chrono::seconds(60);
    ASSERT_TRUE(test_support::readUntil(child.stderrFd, diagnostics, "Authorization granted\n", ready))
        << diagnostics;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // into the load
    const auto killed = Clock::now();
    kill(child.pid, signal);
    std::map<int, std::string> output;
    // Time is what this is about: at once, with room for two busy cores.
    const bool ended = test_support::readToEnd({child.stdoutFd}, output, killed + std::chrono::seconds(2));
    const double seconds = std::chrono::duration<double>(Clock::now() - killed).count();
    EXPECT_TRUE(ended) << "the event channel was still open " << seconds << " s after the kill";
    const int status = test_support::waitForStatus(child.pid, Clock::now() + std::chrono::seconds(10));
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == signal) << "wait status " << status;
    EXPECT_EQ(output[child.stdoutFd], "");
    close(child.stdinFd);
    close(child.stderrFd);
    if (!ended) close(child.stdoutFd);
  }
}

}  // namespace
