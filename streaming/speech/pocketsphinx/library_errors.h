// The PocketSphinx library's own error messages, kept instead of logged: its log
// would go to standard error, which is selvane's diagnostic channel, so it is off
// for the whole process, and the last error or fatal message is kept for the
// reason that reports the failure (the fatal path reads it too, through
// speech/library_message.h).
//
// Thread safety: the library logs from whichever thread calls it; selvane calls
// it from one thread at a time (the main thread while loading, then the input
// queue).
#pragma once

#include <string>

namespace speech {

// Switches the library's log off and starts keeping its errors. Idempotent.
void keepLibraryErrors();

// Forgets the kept message: a later failure is not explained by an earlier one.
void forgetLibraryError();

// The last error or fatal message as one line of printable ASCII (other bytes
// become '?'), without the library's "FATAL: "file.c", line N: " prefix; empty
// when there was none.
std::string lastLibraryError();

// What the library's message becomes, in place: the tidying above.
void tidyLibraryMessage(char* text);

}  // namespace speech
