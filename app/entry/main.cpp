#include <string>
#include <vector>

#include "app/entry/entry.h"
#include "platform/machine/host.h"

int main(int argc, char** argv) {
  velmora::IgnoreFileSizeSignal();
  velmora::LimitThreadAddressSpace();
  std::vector<std::string> parameters(argv + 1, argv + argc);
  return velmora::RunSetup(parameters);
}
