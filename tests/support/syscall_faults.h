// read(2), write(2) and poll(2) wrapped at link time (the target syscall_faults
// links with -Wl,--wrap=read,--wrap=write,--wrap=poll), so that a test can script
// faults for one descriptor and see what was waited for; every other call goes
// straight through. The GNU linker's --wrap has no counterpart on Apple: Linux only.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <vector>

extern "C" ssize_t __real_read(int fd, void* buffer, size_t size);
extern "C" ssize_t __real_write(int fd, const void* buffer, size_t size);
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);

namespace test_support {

// One scripted call: fail with `error`, or pass through with at most `limit` bytes.
struct Fault {
  int error;
  size_t limit;
};
inline Fault fails(int error) { return {error, 0}; }
inline Fault shortBy(size_t limit) { return {0, limit}; }

// The calls for one descriptor: the faults of the next calls, in order (then
// they pass through), how many calls there were, and for poll what each waited for.
struct FaultPlan {
  int fd = -1;
  std::deque<Fault> faults;
  int calls = 0;
  std::vector<short> events;
};

// Armed and read by the test thread only, while no other thread uses the descriptor.
extern FaultPlan readPlan;
extern FaultPlan writePlan;
extern FaultPlan pollPlan;

// Disarms all three.
void clearFaultPlans();

}  // namespace test_support
