// Packages cut short or with flipped bytes in every region: setup never
// dies on a signal or hangs, never reports success with wrong files, and
// changes nothing when it refuses the package.
#include <cstring>

#include "e2e_fixture.h"

namespace velmora::testing {
namespace {

struct TRegion {
  std::string name;
  size_t begin, end;  // byte range in the setup file
};

uint32_t U32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// The regions of a setup file: the program image's tail, the digest, the
// package header, and each item's header and data (archives split into
// their header, packed data and tail).
std::vector<TRegion> PackageRegions(const std::string& bytes, size_t imageSize) {
  std::vector<TRegion> regions = {
      {"image tail", imageSize - 64, imageSize},
      {"digest", imageSize, imageSize + 16},
      {"package header", imageSize + 16, imageSize + 24},
  };
  for (size_t at = imageSize + 24; at + 8 <= bytes.size();) {
    const uint32_t id = U32At(bytes, at), size = U32At(bytes, at + 4);
    const std::string item = "item " + std::to_string(id);
    regions.push_back({item + " header", at, at + 8});
    const size_t data = at + 8;
    if (id == 2) {
      regions.push_back({item + " archive header", data, data + 32});
      regions.push_back({item + " packed data", data + 32, data + size - 256});
      regions.push_back({item + " archive tail", data + size - 256, data + size});
    } else {
      regions.push_back({item + " data", data, data + size});
    }
    at = data + size;
  }
  return regions;
}

class E2eBadPackageTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
  }

  // Runs a damaged setup file; the run must end by itself with an exit
  // code, and either install the right files or change nothing.
  void ExpectHarmless(const std::string& bytes, const std::string& what, int& refused) {
    SCOPED_TRACE(what);
    std::filesystem::create_directories(dir_ / "damaged");
    std::string path = dir_ / ("damaged/" + kSetupName);
    WriteFileBytes(path, bytes);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    const std::string before = MachineSnapshot();
    const int exitCode = RunSetup("/usr/bin/timeout", {"-s", "KILL", "120", path, "/Q", "/EULA=Accept"});
    // timeout answers 128 + the signal that ended setup, 137 when it had
    // to kill a run that did not end.
    ASSERT_LT(exitCode, 128) << "ended by a signal or did not end within 120 s";
    if (exitCode == 0) {
      ExpectSuiteFiles("b5", AllFiles);
      ASSERT_EQ(RunSetup(Host(kInstallDir + kSetupName), {"/Q", "-U"}), 0);
    } else {
      ++refused;
      EXPECT_EQ(MachineSnapshot(), before) << "exit " << exitCode;
      if (MachineSnapshot() != before) {  // the next case starts clean
        std::filesystem::remove_all(machine_.Root());
        std::filesystem::create_directories(machine_.Root());
        InitMachine();
      }
    }
  }
};

TEST_F(E2eBadPackageTest, CutsAndFlipsInEveryRegionAreHarmless) {
  const std::string package = BuildSuite();
  const std::string good = ReadFileBytes(package);
  const size_t imageSize = ReadImage(machine_, package).size();
  int tried = 0, refused = 0;
  for (const TRegion& region : PackageRegions(good, imageSize)) {
    ASSERT_LT(region.begin, region.end) << region.name;
    ASSERT_LE(region.end, good.size()) << region.name;
    // Bytes flipped at the region's first, middle and last byte.
    for (size_t at : {region.begin, (region.begin + region.end) / 2, region.end - 1}) {
      std::string damaged = good;
      damaged[at] = char(damaged[at] ^ 0x5A);
      ExpectHarmless(damaged, region.name + ": byte " + std::to_string(at) + " flipped", refused);
      ++tried;
    }
    // The file cut inside the region.
    if (region.begin > imageSize - 64) {
      ExpectHarmless(good.substr(0, (region.begin + region.end) / 2), region.name + ": cut inside", refused);
      ++tried;
    }
  }
  ExpectHarmless(good.substr(0, imageSize), "package missing", refused);
  ExpectHarmless(good + std::string(4096, '\x7F'), "bytes appended", refused);
  tried += 2;
  RecordProperty("BadPackagesTried", tried);
  std::printf("%d damaged packages tried, %d refused without a change\n", tried, refused);
}

}  // namespace
}  // namespace velmora::testing
