// The writers of selvane. Event lines go to outputHandle, read when a line starts
// to go out; diagnostics go to standard error. None of them reports a failure: a
// caller goes on (or exits) either way.
//
// Event lines never make the main queue wait for the host. Each line goes out
// whole and in order, as far as the channel takes it now (event_channel.h); the
// rest waits in the writer and follows when the dispatch layer reports room. What
// waits is bounded: the lines that must all go out (final results, error events)
// and at most one partial result, the newest, since a newer partial carries
// everything an older one did. A host that keeps up therefore sees every revision,
// and one that falls behind sees the newest. Once the channel has failed (the
// reader is gone), later lines are dropped.
//
// Diagnostics go out at once, whole, one line at a time across threads; a full
// standard error makes the writer wait, as before.
//
// Thread safety: event lines are written only from the main thread and the main
// queue, and so is finishEventLines; debug may be called from any thread;
// finishEventLineInFlight from any thread and from a signal handler.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// A partial result (isFinal false) may be replaced by a newer one before it goes
// out; a final result always goes out.
void writeResult(const std::string& text, bool isFinal);
void writeError(const std::string& message);
// Writes the event map as one compact JSON line, which always goes out.
void writeJSON(const nlohmann::json& event);
// Writes "[maribek] ", the message and a line feed.
void debug(const std::string& message);

// The event line writeJSON would write for event, line feed included; empty when
// the serialiser cannot make one. For lines prepared ahead of a fatal end.
std::string eventLine(const nlohmann::json& event);

// Before the process exits: writes everything that waits, waiting for the channel
// as long as it takes, until it is all out or the channel has failed (a reader
// that has gone away ends the wait: EPIPE, POLLERR).
void finishEventLines();

// For a fatal path on any thread, or in a signal handler, that is about to write
// lines of its own to the event channel and end the process: completes the line
// that is partly written, so that the next bytes on the channel start a new line,
// and stops the writer for good (it writes nothing after this). If the writer is
// inside a write at that moment, waits up to half a second for it to leave it.
// Waits for room on a full channel as long as it takes; a reader that is gone ends
// that wait. Async-signal-safe and allocation-free; a second call does nothing.
void finishEventLineInFlight();
