// A small program for the terminal tests, run on the whole machine
// (machine::Run, so breaks and crash signals take their real paths): draws a
// title and a few coloured cells, then writes the console codes of every key
// it reads ("key 61", "ext 48") on standard output until it reads q (with
// /until-esc: Esc), and ends with "Bye...". The key ! makes it crash
// (SIGSEGV). With /flood N it writes N lines of 99 characters and a line
// feed instead of reading keys, says "flooded" on standard error, then
// writes "Bye...".
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/machine.h"
#include "platform/pc.h"

namespace {

void Text(int x, int y, const char* s, uint8_t attr) {
  for (; *s; ++s, ++x) {
    VideoMemory()[y * 160 + x * 2] = static_cast<uint8_t>(*s);
    VideoMemory()[y * 160 + x * 2 + 1] = attr;
  }
}

int Probe(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "/flood") == 0) {
    const long lines = std::atol(argv[2]);
    char line[101];
    std::memset(line, 'x', 99);
    line[99] = '\n';
    line[100] = 0;
    for (long i = 0; i < lines; ++i) std::fputs(line, stdout);
    std::fprintf(stderr, "flooded\n");
    std::printf("Bye...\n");
    return 0;
  }
  const int last = argc > 1 && std::strcmp(argv[1], "/until-esc") == 0 ? 0x1B : 'q';
  uint8_t* page = VideoMemory();
  for (int i = 0; i < 4000; i += 2) {
    page[i] = 0;
    page[i + 1] = 0x07;
  }
  Text(0, 0, "QVX terminal probe", 0x1F);
  Text(0, 1, "RED", 0x4F);
  Text(4, 1, "GREEN", 0x2A);
  Text(10, 1, "\xDA\xC4\xBF\xB0\xB1\xB2", 0x6E);
  REGS r{};
  r.ax = 0x0200;
  r.dx = RegMake(3, 0);
  Int86(0x10, &r);
  std::printf("ready\n");
  for (;;) {
    const int c = getch();
    if (c == 0) {
      std::printf("ext %02X\n", getch());
      continue;
    }
    if (c == last) break;
    if (c == '!') {
      r.ax = 0x0100;
      r.cx = 0x2000;  // the cursor hidden, as the editor's dialogs leave it
      Int86(0x10, &r);
      kbhit();
      raise(SIGSEGV);
    }
    std::printf("key %02X\n", c);
  }
  std::printf("Bye...\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return machine::Run(argc, argv, Probe, "probe"); }
