#include "event_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

#if defined(__linux__)
// Opening /proc/self/fd/N opens the object anew (for a pipe: the same pipe) with a
// description of our own, where O_NONBLOCK touches nobody else. Refused for some
// objects (a socket, a terminal opened exclusively), and a pipe without a reader
// refuses a non-blocking open; the caller then falls back. The check of device
// and inode guards against a descriptor replaced meanwhile.
int reopenPrivately(int fd, const struct stat& handed) {
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int reopened;
  do {
    reopened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (reopened < 0 && errno == EINTR);
  if (reopened < 0) return -1;
  struct stat same {};
  if (fstat(reopened, &same) != 0 || same.st_dev != handed.st_dev || same.st_ino != handed.st_ino) {
    close(reopened);
    return -1;
  }
  return reopened;
}
#endif

}  // namespace

EventChannel openEventChannel(const FileHandle& handle) {
  EventChannel channel;
  channel.sourceFd = handle.fileDescriptor();
  channel.fd = channel.sourceFd;
  struct stat handed {};
  if (fstat(channel.fd, &handed) != 0) return channel;  // polled: the write reports the fault
  channel.device = handed.st_dev;
  channel.inode = handed.st_ino;

  if (handle.ownsDescription() && setNonBlocking(channel.fd)) {
    channel.kind = EventChannel::Kind::kNonBlocking;
  } else if (S_ISSOCK(handed.st_mode)) {
    channel.kind = EventChannel::Kind::kSocket;
  } else if (S_ISREG(handed.st_mode) || S_ISBLK(handed.st_mode)) {
    channel.kind = EventChannel::Kind::kPlain;
  } else {
#if defined(__linux__)
    if (S_ISFIFO(handed.st_mode) || (S_ISCHR(handed.st_mode) && isatty(channel.fd))) {
      const int reopened = reopenPrivately(channel.fd, handed);
      if (reopened >= 0) {
        channel.kind = EventChannel::Kind::kNonBlocking;
        channel.fd = channel.privateFd = reopened;
        return channel;
      }
    }
#endif
    channel.kind = EventChannel::Kind::kPolledPieces;
  }
  return channel;
}

bool isChannelFor(const EventChannel& channel, const FileHandle& handle) {
  if (channel.sourceFd != handle.fileDescriptor()) return false;
  struct stat now {};
  if (fstat(channel.sourceFd, &now) != 0) return false;
  return now.st_dev == channel.device && now.st_ino == channel.inode;
}

void closeEventChannel(EventChannel& channel) {
  if (channel.privateFd >= 0) close(channel.privateFd);
  channel = EventChannel{};
}

ssize_t writeWithoutWaiting(const EventChannel& channel, const char* data, size_t size) {
  switch (channel.kind) {
    case EventChannel::Kind::kNonBlocking:
    case EventChannel::Kind::kPlain: return write(channel.fd, data, size);
    case EventChannel::Kind::kSocket: return send(channel.fd, data, size, MSG_DONTWAIT);
    case EventChannel::Kind::kPolledPieces: break;
  }
  pollfd room{channel.fd, POLLOUT, 0};
  const int ready = poll(&room, 1, 0);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = EAGAIN;
    return -1;
  }
  if ((room.revents & POLLNVAL) != 0) {
    errno = EBADF;
    return -1;
  }
  // Room, or an error or a gone reader, which the write reports at once (EPIPE).
  return write(channel.fd, data, size < PIPE_BUF ? size : PIPE_BUF);
}

bool waitForRoom(const EventChannel& channel) {
  pollfd room{channel.fd, POLLOUT, 0};
  for (;;) {
    const int ready = poll(&room, 1, -1);
    if (ready > 0) return (room.revents & POLLNVAL) == 0;
    if (ready < 0 && errno != EINTR) return false;
  }
}
