/* minimal.c - the same bytes as clockpage from the smallest C program: the yardstick for its
 * start-up cost. */
#include <stdio.h>
#include <time.h>

int main(void) {
  time_t now = time(NULL);
  struct tm local;
  char stamp[64];
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  printf("Content-Type: text/html\r\n\r\n<html>\n<h1>CGI Compiled Test at '%s'</h1>\n</html>\n",
         stamp);
  return 0;
}
