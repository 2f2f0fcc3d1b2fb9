#include "speech/pocketsphinx/library_errors.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "speech/library_message.h"

namespace speech {

namespace {

char kept[1024];

void keepMessage(void*, err_lvl_t level, const char* format, ...) {
  if (level != ERR_ERROR && level != ERR_FATAL) return;
  char formatted[sizeof kept];
  va_list args;
  va_start(args, format);
  vsnprintf(formatted, sizeof formatted, format, args);
  va_end(args);
  tidyLibraryMessage(formatted);
  // Copied whole into place, so a reader never sees the untidied text.
  std::memcpy(kept, formatted, sizeof kept);
}

}  // namespace

void keepLibraryErrors() {
  // Some of the library's lines (its configuration table) bypass the callback and
  // go straight to its log file, standard error unless switched off.
  err_set_logfp(nullptr);
  err_set_callback(keepMessage, nullptr);
  keepLibraryMessageIn(kept, sizeof kept);
}

void forgetLibraryError() { kept[0] = '\0'; }

std::string lastLibraryError() { return std::string(kept); }

void tidyLibraryMessage(char* text) {
  // The library writes "LEVEL: "file.c", line N: message"; the message is the reason.
  if (const char* line = std::strstr(text, "\", line ")) {
    if (const char* message = std::strstr(line, ": ")) std::memmove(text, message + 2, std::strlen(message + 2) + 1);
  }
  // The message may quote bytes of a damaged file; a diagnostic stays one line of
  // printable text.
  size_t length = 0;
  for (char* c = text; *c != '\0'; ++c, ++length) {
    const auto byte = static_cast<unsigned char>(*c);
    if (*c == '\n' || *c == '\r' || *c == '\t') *c = ' ';
    else if (byte < 0x20 || byte > 0x7e) *c = '?';
  }
  while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
}

}  // namespace speech
