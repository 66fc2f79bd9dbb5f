/* Preloaded into a program by libraries.py: once the dynamic loader has mapped and relocated every
 * library the program links, this prints the monotonic clock (ms) and ends the program, before its
 * first line runs. */
#include <stdio.h>
#include <time.h>
#include <unistd.h>

__attribute__((constructor)) static void stop_at_start(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  fprintf(stderr, "kiv-bench-loaded %.3f\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6);
  _exit(0);
}
