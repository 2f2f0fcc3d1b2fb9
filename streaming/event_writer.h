// The writers of selvane. Event lines go to outputHandle, read at each write;
// diagnostics go to standard error. Every line leaves whole and unbuffered before
// the writer returns: when the channel takes only part of it (full, or
// non-blocking), the writer waits for room and writes the rest, as a blocking
// pipe would make it wait. None of them reports a failure: a caller goes on (or
// exits) either way.
//
// Thread safety: event lines are written only from the main thread and the main
// queue; debug may be called from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

void writeResult(const std::string& text, bool isFinal);
void writeError(const std::string& message);
// Writes the event map as one compact JSON line.
void writeJSON(const nlohmann::json& event);
// Writes "[maribek] ", the message and a line feed.
void debug(const std::string& message);

// The event line writeJSON would write for event, line feed included; empty when
// the serialiser cannot make one. For lines prepared ahead of a fatal end.
std::string eventLine(const nlohmann::json& event);

// For the fatal path, which may run on any thread, in a signal handler: stops
// the writers and writes what is left of an event line that was only partly
// written, so that the next bytes on the event channel start a new line. Waits
// at most about a second for a writer on another thread to finish its write.
// Async-signal-safe. Returns false when a line may still be cut (a writer on
// another thread still blocked in its write).
bool finishEventLineInFlight();
