/* fixed_clock.c - preloaded under the test build of clockpage: every clock call of the C library
 * that a program can make reads FIXED_CLOCK (whole seconds since the epoch, possibly negative),
 * so a page can be stamped at any moment. On i386 a program built with 64-bit time calls the
 * 64-bit entry points, which get the whole value; the 32-bit ones get it cut to 32 bits. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

static int64_t fixed_seconds(void) {
  const char* text = getenv("FIXED_CLOCK");
  return text != NULL ? strtoll(text, NULL, 10) : 0;
}

time_t time(time_t* into) {
  const time_t now = (time_t)fixed_seconds();
  if (into != NULL) *into = now;
  return now;
}

int clock_gettime(clockid_t clock, struct timespec* now) {
  (void)clock;
  now->tv_sec = (time_t)fixed_seconds();
  now->tv_nsec = 0;
  return 0;
}

int gettimeofday(struct timeval* restrict now, void* restrict zone) {
  (void)zone;
  now->tv_sec = (time_t)fixed_seconds();
  now->tv_usec = 0;
  return 0;
}

#if defined(__i386__)
/* The C library's struct __timespec64 on little-endian i386. */
struct timespec64 {
  int64_t tv_sec;
  int32_t tv_nsec;
  int32_t padding;
};

int64_t __time64(int64_t* into) {
  const int64_t now = fixed_seconds();
  if (into != NULL) *into = now;
  return now;
}

int __clock_gettime64(clockid_t clock, struct timespec64* now) {
  (void)clock;
  now->tv_sec = fixed_seconds();
  now->tv_nsec = 0;
  return 0;
}
#endif
