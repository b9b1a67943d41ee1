/*
 * Loops over write and pwrite, advancing by the count each call took until no bytes remain.
 */
#include "platform/files/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace machine {

bool WriteAll(int fd, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t w = write(fd, b, n);
    if (w < 0) {
      // A signal came before any byte was written, so the same range is retried.
      if (errno == EINTR) continue;
      return false;
    }
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WriteAllAt(int fd, const void* p, size_t n, off_t at) {
  const auto* b = static_cast<const uint8_t*>(p);
  while (n > 0) {
    ssize_t w = pwrite(fd, b, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    b += w;
    // pwrite leaves the descriptor's offset alone: after 4 of 10 bytes at 100, 6 remain for 104.
    at += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace machine
