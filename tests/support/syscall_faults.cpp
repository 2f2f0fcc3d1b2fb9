/*
 * Wraps read, write and poll at link time. A call on a descriptor other than its plan's fd goes
 * straight to the real function, while a call on that descriptor is counted and passed to
 * scripted. scripted pops the next Fault: a non-zero error sets errno and returns -1 without
 * making the call, and otherwise the call goes through with its size cut to the limit.
 */
#include "syscall_faults.h"

#include <algorithm>
#include <cerrno>

namespace test_support {

FaultPlan readPlan;
FaultPlan writePlan;
FaultPlan pollPlan;

void clearFaultPlans() {
  readPlan = FaultPlan{};
  writePlan = FaultPlan{};
  pollPlan = FaultPlan{};
}

namespace {

template <typename Call>
ssize_t scripted(FaultPlan& plan, size_t size, Call call) {
  ++plan.calls;
  if (plan.faults.empty()) return call(size);
  const Fault fault = plan.faults.front();
  plan.faults.pop_front();
  if (fault.error != 0) {
    errno = fault.error;
    return -1;
  }
  return call(std::min(size, fault.limit));
}

}  // namespace

}  // namespace test_support

using test_support::pollPlan;
using test_support::readPlan;
using test_support::writePlan;

extern "C" ssize_t __wrap_read(int fd, void* buffer, size_t size) {
  if (fd != readPlan.fd) return __real_read(fd, buffer, size);
  return test_support::scripted(readPlan, size, [&](size_t n) { return __real_read(fd, buffer, n); });
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t size) {
  if (fd != writePlan.fd) return __real_write(fd, buffer, size);
  return test_support::scripted(writePlan, size, [&](size_t n) { return __real_write(fd, buffer, n); });
}

extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  // Only single-entry polls are scripted. Their events are recorded first, and a limit has no
  // effect on them because the size is ignored.
  if (count != 1 || fds[0].fd != pollPlan.fd) return __real_poll(fds, count, timeout);
  pollPlan.events.push_back(fds[0].events);
  return static_cast<int>(
      test_support::scripted(pollPlan, 1, [&](size_t) { return __real_poll(fds, count, timeout); }));
}
