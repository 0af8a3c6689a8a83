#include "platform/host/host_program.h"

int main(int argc, char** argv) { return RunHostProgram(argc - 1, argv + 1); }
