// The editor program QVXTRACK on the virtual PC.
#include "platform/machine.h"
#include "tracker/qvxtrack.h"

int main(int argc, char** argv) {
  return machine::Run(argc, argv, TrackerMain, "qvxtrack", machine::ConsoleUse::kFullScreen);
}
