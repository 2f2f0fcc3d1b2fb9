// The one way selvane ends when something fails beyond recovery: a crash or a
// failed assertion in the speech library (or anywhere), the library's own exit(),
// or a step that does not return within its bound. The lines it writes are made
// in advance, and it calls only write(), poll() and _exit(), so it works with the
// heap or a lock broken. It ends the run within kFatalWriteSeconds whatever the
// host does with the channels.
//
// What the host sees depends on the stage:
// - loading the speech model: the diagnostic "Speech model could not be loaded: "
//   with the reason, the error event "speech_recognizer_not_available", status 1;
// - recognizing: what a recognition error gives (the diagnostic "Recognition
//   error: " with the description, the error event "recognition_error: " with it,
//   the fallback final result when there is partial text), status 1;
// - any other time: status 1 and no line.
#pragma once

#include <cstddef>
#include <string>

// How long the fatal path may take to write its lines before it exits anyway.
constexpr unsigned kFatalWriteSeconds = 3;

// Takes over the signal state a host hands over: no signal blocked; SIGPIPE
// ignored (the writers see EPIPE); SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGCHLD
// at their defaults; SIGALRM and the fatal signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGSYS, SIGTRAP) ours, and exit() from a library too. Main
// thread, first thing, before any other thread exists (threads inherit the mask).
void installFatalPath();

// Gives the calling thread a stack of its own for the handlers, so that a stack
// overflow is reported too (the main thread has one from installFatalPath).
void coverThisThread();

// The stages, entered on the main thread. The reason given for a fault names the
// speech library's last message (speech/library_message.h) where there is one.
void fatalStageLoadingModel();
void fatalStageRecognizing();

// The fallback final result of a fatal end while recognizing, kept as a ready
// line. Main queue: set with each partial text, dropped with the final result.
void keepFallbackFinal(const std::string& text);
void dropFallbackFinal();

// If disarmFatalDeadline does not come within seconds, the fatal path runs with
// reason (a static string). Works whatever signal state the host handed over.
void armFatalDeadline(unsigned seconds, const char* reason);
void disarmFatalDeadline();
