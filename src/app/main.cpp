// The velmora program: everything happens in the main flow.
#include <iostream>

#include "app/main_flow.h"

int main(int argc, char** argv) { return runVelmora(argc, argv, std::cout, std::cerr, availableRunModes()); }
