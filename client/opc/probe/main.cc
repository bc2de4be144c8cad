/*
 * Runs the probe on the arguments after the program name.
 */
#include <iostream>

#include "client/opc/probe/probe.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return opc::probe::RunProbe(args, std::cout, std::cerr);
}
