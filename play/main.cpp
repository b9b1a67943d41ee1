#include "platform/machine.h"

int PlayerMain(int argc, char** argv);

int main(int argc, char** argv) { return machine::Run(argc, argv, PlayerMain, "qvxplay"); }
