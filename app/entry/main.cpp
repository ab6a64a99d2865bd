/*
 * Passes the arguments, minus the program path, to RunSetup.
 */
#include <string>
#include <vector>

#include "app/entry/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> parameters(argv + 1, argv + argc);
  return velmora::RunSetup(parameters);
}
