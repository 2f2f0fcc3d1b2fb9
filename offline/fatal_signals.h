#pragma once
// A fault inside the speech library must still end the run with one event line
// and status 0 or 1: a failed assertion that calls abort(), an exception that
// reaches std::terminate, a segmentation or bus fault, a floating-point or
// illegal-instruction trap. The handler only writes a line made in advance and
// calls _exit, so it is safe whatever state the process is in.

// Takes over the signal state a host hands over, then installs the handlers for
// SIGABRT, SIGSEGV, SIGBUS, SIGFPE and SIGILL: no signal blocked; SIGPIPE
// ignored, so that a host that has closed its end of a channel costs that
// channel's lines and not the run; SIGTERM, SIGINT, SIGHUP and SIGQUIT at their
// defaults. Until a stage is named, a fatal signal exits with status 1 and
// writes nothing. First thing in main, before any other thread exists.
void installFatalSignalHandlers();

// From now on a fatal signal writes the error event with this code (lower-case
// letters and underscores) and exits with status 1.
void reportFatalSignalAs(const char* code);

// The run's own event line is out, standing for this exit status: a fatal signal
// from now on (while the model is released, say) adds no line and exits with it.
void fatalSignalExitsWith(int status);
