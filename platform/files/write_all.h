// Writes that go on until every byte is written.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace machine {

// Writes all of `n` bytes to `fd`, going on after EINTR and short writes;
// false on error (errno tells). Async-signal-safe.
bool WriteAll(int fd, const void* p, size_t n);
// The same with pwrite(2), from the file offset `at`.
bool WriteAllAt(int fd, const void* p, size_t n, off_t at);

}  // namespace machine
