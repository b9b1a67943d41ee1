// A small program on the machine for the process-level tests. Its first
// argument chooses what it does:
//   args    prints its arguments, one per line in brackets, and ends with 7
//   break   sends a note-on, installs a Ctrl-Break handler (which sends the
//           note-off), prints "ready" and idles until the break ends it
//   crash   sends a note-on, prints "ready" and aborts
//   exit    sends a note-on, prints "ready" and calls exit(5)
//   note    sends a note-on, prints "ready" and ends with 0
//   nofiles sends a note-on, prints "ready", lowers its file-size limit to 0
//           and ends with 0
//   stuck   sends a note-on, prints "ready" and loops without ever calling
//           the machine
//   fifo PATH   installs the break handler, prints "ready" and opens the FIFO
//               PATH (which has no writer) with the processor held, then
//               calls the machine; ends with 6 if the open ever returns
//   pipe    the same, writing to a pipe that nobody reads until it is full
//   fsize   writes 8 KB to the file named by its second argument under a
//           file-size limit of 4 KB; prints the result of each write and
//           ends with 8
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "platform/pc.h"

namespace {

volatile unsigned long spin_sink = 0;

void Send(uint8_t a, uint8_t b, uint8_t c) {
  for (uint8_t v : {a, b, c}) outportb(0x330, v);
}

void OnBreak() {
  Send(0x90, 0x3C, 0x00);
  std::printf("handler\n");
}

void StartUart() {
  outportb(0x331, 0xFF);
  (void)inportb(0x330);
  outportb(0x331, 0x3F);
  (void)inportb(0x330);
}

int Probe(int argc, char** argv) {
  if (argc < 2) return 3;
  if (std::strcmp(argv[1], "args") == 0) {
    for (int i = 0; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 7;
  }
  StartUart();
  Send(0x90, 0x3C, 0x40);
  std::printf("ready\n");
  std::fflush(stdout);
  if (std::strcmp(argv[1], "break") == 0) {
    SetVect(0x23, OnBreak);
    for (;;) ReleaseTimeSlice(10000);
  }
  if (std::strcmp(argv[1], "fifo") == 0 && argc > 2) {
    SetVect(0x23, OnBreak);
    std::printf("blocking\n");
    std::fflush(stdout);
    const int fd = open(argv[2], O_RDONLY);
    ReleaseTimeSlice(0);
    if (fd >= 0) close(fd);
    return 6;
  }
  if (std::strcmp(argv[1], "pipe") == 0) {
    SetVect(0x23, OnBreak);
    int fds[2];
    if (pipe(fds) != 0) return 5;
    std::printf("blocking\n");
    std::fflush(stdout);
    static char block[65536];
    while (write(fds[1], block, sizeof block) > 0) {
    }
    ReleaseTimeSlice(0);
    return 6;
  }
  if (std::strcmp(argv[1], "fsize") == 0 && argc > 2) {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    static char block[4096];
    for (int i = 0; i < 2; i++) {
      errno = 0;
      const ssize_t n = write(fd, block, sizeof block);
      std::printf("%zd %s\n", n, errno == EFBIG ? "EFBIG" : "");
    }
    close(fd);
    ReleaseTimeSlice(0);
    return 8;
  }
  if (std::strcmp(argv[1], "crash") == 0) std::abort();
  if (std::strcmp(argv[1], "exit") == 0) std::exit(5);
  if (std::strcmp(argv[1], "note") == 0) return 0;
  if (std::strcmp(argv[1], "nofiles") == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    return 0;
  }
  if (std::strcmp(argv[1], "stuck") == 0) {
    for (unsigned long spin = 0;; ++spin) spin_sink = spin;
  }
  return 4;
}

}  // namespace

int main(int argc, char** argv) { return machine::Run(argc, argv, Probe, "probe"); }
