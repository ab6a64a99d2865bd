// Helpers for package tests: a fresh machine, small PE images made on
// the spot, and packages assembled in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/paths.h"
#include "support/test_machine.h"
#include "tools/velmora-pack/pack_builder.h"

namespace velmora::testing {

// A PE image of `size` bytes whose section table puts its last section at
// the end of the file. peOffset is the PE header offset (e_lfanew).
inline std::string MakePeImage(size_t size, uint16_t sections = 3, uint16_t peOffset = 128) {
  std::string image(size, '\0');
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&image[at], &v, 2); };
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&image[at], &v, 4); };
  image[0] = 'M';
  image[1] = 'Z';
  put16(60, peOffset);
  std::memcpy(&image[peOffset], "PE\0\0", 4);
  put16(peOffset + 4, 0x14c);
  put16(peOffset + 6, sections);
  put16(peOffset + 20, 224);
  const size_t table = peOffset + 248;
  const uint32_t rawStart = 1024;
  const uint32_t each = uint32_t((size - rawStart) / sections);
  for (uint16_t s = 0; s < sections; ++s) {
    const size_t header = table + s * 40;
    if (header + 40 > size) break;
    std::memcpy(&image[header], ".sect", 5);
    const uint32_t offset = rawStart + s * each;
    const uint32_t length = s + 1 == sections ? uint32_t(size) - offset : each;
    put32(header + 16, length);
    put32(header + 20, offset);
  }
  return image;
}

inline std::string U32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// Each test runs with its own machine; files are addressed by Windows path.
class PackageTest : public MachineTest {
 protected:
  std::string HostPath(const std::string& name) const { return dir_ / name; }
  std::string WindowsPath(const std::string& name) const { return ToWindowsPath(machine_, HostPath(name)); }

  // Writes image + package and returns the Windows path.
  std::string WriteSetup(const std::string& name, const std::string& image,
                         const std::vector<TPackageItemData>& items) {
    WriteSetupFile(HostPath(name), image, items);
    return WindowsPath(name);
  }
};

}  // namespace velmora::testing
