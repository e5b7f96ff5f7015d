// clockpage.cpp - CGI program: a text/html header block and a page stamped with the local time.
// It reads no argument, environment variable or input, and tests no result.
#include <cstdio>
#include <ctime>

int main() {
  std::printf("Content-Type: text/html\r\n\r\n");
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // "%Y-%m-%d %H:%M:%S" with the year padded to four digits, which strftime leaves unpadded.
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::printf("<html>\n<h1>CGI Compiled Test at '%s'</h1>\n</html>", stamp);
  std::printf("\n");
  return 0;
}
