// velmora-res: writes the contents of a program's resource section.
//
//   velmora-res OUTPUT [--rcdata ID FILE]... [--string ID TEXT]...
//
// The build adds OUTPUT to the program as its ".velmora.res" section.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "package/resources.h"

namespace {

// Only a failed open gives false. An empty file gives true with no bytes, so main tests for
// emptiness as well.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream out;
  out << in.rdbuf();
  bytes = out.str();
  return true;
}

// The whole text must be consumed: "12x" stops at the "x" and is refused. The largest accepted ID
// is 4294967295, and id is left alone on failure.
bool ParseId(const std::string& text, uint32_t& id) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

int Usage() {
  std::cerr << "usage: velmora-res OUTPUT [--rcdata ID FILE]... [--string ID TEXT]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::vector<velmora::TResource> resources;
  // Each resource takes three arguments, so a trailing option that lacks its ID or value ends in
  // the usage text.
  for (int i = 2; i < argc; i += 3) {
    std::string option = argv[i];
    if (i + 2 >= argc) return Usage();
    velmora::TResource resource;
    if (!ParseId(argv[i + 1], resource.id)) return Usage();
    if (option == "--rcdata") {
      resource.type = velmora::rtRcData;
      if (!ReadWholeFile(argv[i + 2], resource.bytes) || resource.bytes.empty()) {
        std::cerr << "velmora-res: cannot read " << argv[i + 2] << "\n";
        return 1;
      }
    } else if (option == "--string") {
      resource.type = velmora::rtString;
      // Unlike file contents, an empty text is accepted.
      resource.bytes = argv[i + 2];
    } else {
      return Usage();
    }
    resources.push_back(std::move(resource));
  }
  // Opened only after every argument has been accepted, because opening truncates an existing
  // output file.
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << velmora::BuildResourceSection(resources);
  // Closing flushes the buffered bytes, so the test below also catches a write that fails this
  // late.
  out.close();
  if (!out) {
    std::cerr << "velmora-res: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
