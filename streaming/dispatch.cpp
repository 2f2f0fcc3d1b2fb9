#include "dispatch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace dispatch {

struct WorkItem::State {
  explicit State(Work w) : work(std::move(w)) {}
  Work work;
  std::atomic<bool> cancelled{false};
};

WorkItem::WorkItem(Work work) : state_(std::make_shared<State>(std::move(work))) {}

void WorkItem::cancel() { state_->cancelled.store(true, std::memory_order_release); }

bool WorkItem::isCancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void WorkItem::perform() {
  // Checked at the last moment, on the serving thread: a cancel that returned
  // before this point, on any thread, keeps the work from running.
  if (!isCancelled()) state_->work();
}

namespace {

// An entry of the main queue. `joined` is when it entered the queue: the time of
// asyncMain, or the deadline of a timer, so a timer that fell due while the main
// thread was busy still goes ahead of work queued after its deadline.
struct Queued {
  Clock::time_point joined;
  Work work;
};

struct Timer {
  Clock::time_point joins;      // the deadline, or the scheduling time if that is later
  unsigned long long sequence;  // ties go in scheduling order
  std::shared_ptr<WorkItem> item;
  bool operator<(const Timer& other) const {
    return std::tie(joins, sequence) < std::tie(other.joins, other.sequence);
  }
};

// A descriptor the main loop watches until it can take a write.
struct Watch {
  int fd;
  Work work;
};

// The main loop. Other threads only append under `mutex` and wake the main thread;
// everything else happens on the main thread. The main thread sleeps in poll(), on
// the reading end of a pipe of its own (a byte there is a wake-up) and on the
// watched descriptors, so that work, a timer and a writable channel all end the
// same wait.
struct MainLoop {
  MainLoop();
  std::mutex mutex;
  std::deque<Queued> queue;  // ordered by `joined`
  std::multiset<Timer> timers;
  std::vector<Watch> watches;
  unsigned long long nextSequence = 0;
  bool sleeping = false;  // the main thread is in poll(), or about to be: it needs a byte
  int wakeRead = -1;
  int wakeWrite = -1;
};

bool makeNonBlockingPipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    fcntl(fds[i], F_SETFL, fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

MainLoop::MainLoop() {
  int fds[2];
  // Without a pipe (no descriptor left) the loop still works: it looks again every
  // few milliseconds instead of being woken.
  if (makeNonBlockingPipe(fds)) {
    wakeRead = fds[0];
    wakeWrite = fds[1];
  }
}

// Never destroyed: items end the process with exit(), and other threads may still
// be handing work over while static destructors run.
MainLoop& mainLoop() {
  static MainLoop* loop = new MainLoop;
  return *loop;
}

// Called after appending, with the lock released. A full pipe already holds a
// wake-up, so EAGAIN loses nothing.
void wake(MainLoop& loop, bool sleeping) {
  if (!sleeping || loop.wakeWrite < 0) return;
  const char byte = 1;
  ssize_t ignored;
  do {
    ignored = write(loop.wakeWrite, &byte, 1);
  } while (ignored < 0 && errno == EINTR);
}

// Moves the timers that are due into the queue, each at the place its deadline gives.
void admitDueTimers(MainLoop& loop, Clock::time_point now) {
  while (!loop.timers.empty() && loop.timers.begin()->joins <= now) {
    Timer timer = *loop.timers.begin();
    loop.timers.erase(loop.timers.begin());
    if (timer.item->isCancelled()) continue;
    auto place = std::upper_bound(loop.queue.begin(), loop.queue.end(), timer.joins,
                                  [](Clock::time_point t, const Queued& q) { return t < q.joined; });
    std::shared_ptr<WorkItem> item = std::move(timer.item);
    loop.queue.insert(place, Queued{timer.joins, [item] { item->perform(); }});
  }
}

// Milliseconds for poll() until the first timer is due, rounded up so that a timer
// is never found early; -1 without timers.
int pollTimeout(const MainLoop& loop, Clock::time_point now) {
  int timeout = -1;
  if (!loop.timers.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(loop.timers.begin()->joins - now).count();
    timeout = static_cast<int>(std::min<long long>(std::max<long long>(left, 0), 60 * 1000));
  }
  if (loop.wakeRead < 0 && (timeout < 0 || timeout > 10)) timeout = 10;
  return timeout;
}

// Sleeps until a wake-up, a watched descriptor or the timeout; the lock is released
// meanwhile. Watches whose descriptor is ready join the queue.
void sleepOnce(MainLoop& loop, std::unique_lock<std::mutex>& lock, int timeout) {
  std::vector<pollfd> fds;
  if (loop.wakeRead >= 0) fds.push_back(pollfd{loop.wakeRead, POLLIN, 0});
  const size_t firstWatch = fds.size();
  for (const Watch& watch : loop.watches) fds.push_back(pollfd{watch.fd, POLLOUT, 0});
  loop.sleeping = true;
  lock.unlock();
  const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
  lock.lock();
  loop.sleeping = false;
  if (ready <= 0) return;  // the timeout, or EINTR: the caller looks again
  if (loop.wakeRead >= 0 && fds[0].revents != 0) {
    char drained[64];
    while (read(loop.wakeRead, drained, sizeof drained) > 0) {
    }
  }
  // Watches are added only at the end and removed only here, so the indices hold.
  const Clock::time_point now = Clock::now();
  std::vector<Watch> waiting;
  for (size_t i = 0; i < loop.watches.size(); ++i) {
    const bool polled = firstWatch + i < fds.size();
    if (polled && fds[firstWatch + i].revents != 0) {
      loop.queue.push_back(Queued{now, std::move(loop.watches[i].work)});
    } else {
      waiting.push_back(std::move(loop.watches[i]));
    }
  }
  loop.watches = std::move(waiting);
}

// Blocks until an entry of the main queue is ready, and takes it.
Work nextWork(MainLoop& loop) {
  std::unique_lock<std::mutex> lock(loop.mutex);
  for (;;) {
    const Clock::time_point now = Clock::now();
    admitDueTimers(loop, now);
    if (!loop.queue.empty()) {
      Work work = std::move(loop.queue.front().work);
      loop.queue.pop_front();
      return work;
    }
    sleepOnce(loop, lock, pollTimeout(loop, now));
  }
}

}  // namespace

void asyncMain(Work work) {
  MainLoop& loop = mainLoop();
  bool sleeping;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    // Read under the lock so that `joined` never decreases along the queue.
    loop.queue.push_back(Queued{Clock::now(), std::move(work)});
    sleeping = loop.sleeping;
  }
  wake(loop, sleeping);
}

void afterMain(Clock::time_point deadline, std::shared_ptr<WorkItem> item) {
  MainLoop& loop = mainLoop();
  bool sleeping;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    // A deadline already past joins behind the work queued until now.
    Clock::time_point joins = std::max(deadline, Clock::now());
    loop.timers.insert(Timer{joins, loop.nextSequence++, std::move(item)});
    sleeping = loop.sleeping;
  }
  wake(loop, sleeping);
}

void whenWritableMain(int fd, Work work) {
  MainLoop& loop = mainLoop();
  bool sleeping;
  {
    std::lock_guard<std::mutex> lock(loop.mutex);
    loop.watches.push_back(Watch{fd, std::move(work)});
    sleeping = loop.sleeping;
  }
  wake(loop, sleeping);
}

void dispatchMain() {
  MainLoop& loop = mainLoop();
  for (;;) {
    Work work = nextWork(loop);
    work();
  }
}

struct SerialQueue::State {
  explicit State(std::string l) : label(std::move(l)) {}
  const std::string label;
  std::mutex mutex;
  std::condition_variable wakeUp;
  std::deque<Work> queue;
  bool stopping = false;
  std::thread thread;

  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wakeUp.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      Work work = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      work();
      work = nullptr;  // release the item's captures before taking the lock again
      lock.lock();
    }
  }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>(std::move(label))) {
  // The thread holds its own reference, so a detached thread never outlives its state.
  std::shared_ptr<State> state = state_;
  try {
    state_->thread = std::thread([state] { state->serve(); });
  } catch (const std::system_error&) {
    // No thread: isRunning() says so; items queued meanwhile are never run.
  }
}

// Runs what is queued to its end, then stops the thread. From an item of this queue
// the thread cannot join itself; it is detached and stops after that item.
SerialQueue::~SerialQueue() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    thread = std::move(state_->thread);
  }
  state_->wakeUp.notify_one();
  if (!thread.joinable()) return;  // it never had a thread
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::isRunning() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->thread.joinable();
}

void SerialQueue::async(Work work) {
  // Done with `this` before the lock is released: once the item can run, it may
  // destroy the queue.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->queue.push_back(std::move(work));
  state_->wakeUp.notify_one();
}

struct Semaphore::State {
  explicit State(long c) : count(c) {}
  std::mutex mutex;
  std::condition_variable wakeUp;
  long count;
};

Semaphore::Semaphore(long count) : state_(std::make_unique<State>(count)) {}

Semaphore::~Semaphore() = default;

void Semaphore::signal() {
  // Notified under the lock: the waiter may destroy the semaphore as soon as its
  // wait returns, which must not happen before this call is done with it.
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->count;
  state_->wakeUp.notify_one();
}

void Semaphore::wait() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->wakeUp.wait(lock, [&] { return state_->count > 0; });
  --state_->count;
}

}  // namespace dispatch
