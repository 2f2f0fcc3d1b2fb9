/* Stands in for two of the library's calls in a selvane under test, through
 * LD_PRELOAD.
 * ps_process_raw: the first FATAL_DECODER_AFTER calls of a process go to the
 * library, and the next one fails as FATAL_DECODER_FAULT says: "exit" takes the
 * library's own fatal-error path (its message, then exit()), "segv" crashes,
 * "heap" frees a 4000-byte block twice, which glibc detects inside free() and
 * aborts there with its arena lock held, as a heap corrupted by the library
 * would have it.
 * ps_init: with FATAL_LOAD=hang it never returns, as a load stuck in a loop;
 * ps_end_utt: with FATAL_END=hang neither, once the input has ended (it is also
 * called at each pause, where it returns as usual until FATAL_END_AFTER calls). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*process_raw_f)(ps_decoder_t*, int16 const*, size_t, int, int);
typedef ps_decoder_t* (*init_f)(cmd_ln_t*);

static void corruptTheHeap(void) {
  /* Volatile, so that the compiler does not see the double free and drop it. */
  void* volatile block = malloc(4000);
  void* volatile neighbour = malloc(4000); /* keeps block out of the top chunk */
  free(block);
  free(block);
  free(neighbour);
}

int ps_process_raw(ps_decoder_t* ps, int16 const* data, size_t n_samples, int no_search, int full_utt) {
  static long calls = 0; /* only the input queue decodes */
  process_raw_f real = (process_raw_f)dlsym(RTLD_NEXT, "ps_process_raw");
  const char* after = getenv("FATAL_DECODER_AFTER");
  const char* fault = getenv("FATAL_DECODER_FAULT");
  if (after != NULL && fault != NULL && ++calls > atol(after)) {
    if (strcmp(fault, "segv") == 0) {
      volatile int* nowhere = NULL;
      *nowhere = 1;
    }
    if (strcmp(fault, "heap") == 0) corruptTheHeap();
    E_FATAL("Test fault after %s blocks\n", after);
  }
  return real(ps, data, n_samples, no_search, full_utt);
}

int ps_end_utt(ps_decoder_t* ps) {
  static long calls = 0;
  const char* end = getenv("FATAL_END");
  const char* after = getenv("FATAL_END_AFTER");
  if (end != NULL && strcmp(end, "hang") == 0 && ++calls > (after != NULL ? atol(after) : 0)) {
    for (;;) pause();
  }
  return ((int (*)(ps_decoder_t*))dlsym(RTLD_NEXT, "ps_end_utt"))(ps);
}

ps_decoder_t* ps_init(cmd_ln_t* config) {
  const char* load = getenv("FATAL_LOAD");
  if (load != NULL && strcmp(load, "hang") == 0) {
    for (;;) pause();
  }
  return ((init_f)dlsym(RTLD_NEXT, "ps_init"))(config);
}
