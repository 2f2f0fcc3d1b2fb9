// The event channel as the event writer sees it: a descriptor that it can write to
// without ever waiting for the host, whatever the host handed over, and without
// changing anything the host shares with us.
//
// O_NONBLOCK belongs to the open file description, which a handed-over standard
// output shares with the host (and with a terminal's other users), so it is never
// set there. Instead, by kind:
// - a channel this process opened itself (the output pipe): its own description,
//   made non-blocking;
// - a pipe, FIFO or terminal on Linux: opened once more through /proc/self/fd,
//   which gives a description of our own on the same pipe or terminal, made
//   non-blocking;
// - a socket: send() with MSG_DONTWAIT, a per-call flag;
// - a regular file or block device: plain writes, which never wait for a reader;
// - anything else (a pipe or terminal on macOS, where nothing can be reopened
//   privately; a pipe that /proc could not reopen): poll() first, and only when it
//   reports room, one write of at most PIPE_BUF bytes. A pipe that polls writable
//   has room for PIPE_BUF bytes, and such a write is all or nothing, so it never
//   waits. A terminal's room is not promised in the same way; a write there waits
//   at most for the terminal to drain a line.
//
// Thread safety: the functions that take a channel only read it; open and close
// belong to one thread (the main queue).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "file_handle.h"

struct EventChannel {
  enum class Kind { kNonBlocking, kSocket, kPlain, kPolledPieces };
  Kind kind = Kind::kPolledPieces;
  int fd = -1;         // written to and waited on
  int privateFd = -1;  // a description opened for us (fd then), closed with the channel
  // What it was opened for, so that a changed outputHandle is noticed.
  int sourceFd = -1;
  dev_t device = 0;
  ino_t inode = 0;
};

// Decides how to write to handle's descriptor (see the top of the file).
EventChannel openEventChannel(const FileHandle& handle);

// True while handle is still the descriptor, and the same object, that channel was
// opened for.
bool isChannelFor(const EventChannel& channel, const FileHandle& handle);

// Closes a description opened for the channel; the handed-over descriptor stays open.
void closeEventChannel(EventChannel& channel);

// Writes the first bytes of data that the channel takes now, and returns how many
// (at least 1). Never waits for the reader. Returns -1 with errno EAGAIN when the
// channel has no room now, EINTR when interrupted, and any other errno when the
// channel failed (EPIPE: the reader is gone). Only write(), send() and poll():
// async-signal-safe.
ssize_t writeWithoutWaiting(const EventChannel& channel, const char* data, size_t size);

// Waits until the channel may take a write, has an error or its reader is gone.
// False when the wait itself failed or the descriptor is not open. Async-signal-safe.
bool waitForRoom(const EventChannel& channel);
