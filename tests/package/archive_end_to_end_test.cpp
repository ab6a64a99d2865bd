// End to end: velmora-pack builds a setup file from a small tree, the package
// walk finds the data file behind the program image, and the data file
// extracts every file with identical bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "package/package_connector.h"
#include "tests/package/archive_fixture.h"

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;

int RunTool(const std::string& command, std::string& output) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class EndToEndTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    UseHostPlugin();
    std::string shared(50000, 's');
    for (size_t i = 0; i < shared.size(); ++i) shared[i] = static_cast<char>('A' + (i * 31 % 57));
    files_ = {
        {"Bin\\Velmora.Core.dll", shared},
        {"Bin\\net40\\Velmora.Core.dll", shared},  // identical files far apart
        {"Docs\\readme.txt", "Read me\r\n"},
        {"Docs\\empty.txt", ""},
        {"Src\\Demo\\Program.cs", "class Program { static void Main() {} }\n"},
        {"Src\\Demo\\Copy\\Velmora.Core.dll", shared},
    };
    for (const TTreeFile& file : files_) {
      std::string relative = file.name;
      std::replace(relative.begin(), relative.end(), '\\', '/');
      WriteFileBytes(dir_ / ("tree/" + relative), file.bytes);
    }
    WriteFileBytes(
        dir_ / "suite.xml",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Setup Name=\"Suite\"><Product Name=\"Core\"/></Setup>\n");
  }

  std::string BuildSetup() {
    std::string output;
    std::string setup = dir_ / "setup-suite";
    int code = RunTool(BuiltProgram("tools/bin/velmora-pack") + " build --no-check --image " + BuiltProgram("app/setup") +
                           " --bundle " + (dir_ / "suite.xml") + "=" + (dir_ / "tree") + " -o " + setup,
                       output);
    EXPECT_EQ(code, 0) << output;
    return setup;
  }

  std::vector<TTreeFile> files_;
};

TEST_F(EndToEndTest, TheDataFileOfABuiltSetupExtractsEveryFileWithIdenticalBytes) {
  std::string setup = BuildSetup();
  TPackageConnector connector(machine_);
  std::vector<TPackageBundle> bundles;
  connector.ConnectPackage(ToWindowsPath(machine_, setup), bundles);
  ASSERT_EQ(bundles.size(), 1u);
  TDataFile& dataFile = *bundles[0].dataFile;
  EXPECT_GT(dataFile.Offset(), 0);

  TExtractAllHandler handler("C:\\Program Files (x86)\\Velmora\\Suite");
  dataFile.SetFileHandler(&handler);
  ASSERT_TRUE(dataFile.Connect(true));
  dataFile.Process();
  dataFile.Disconnect();

  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_EQ(handler.Completed().size(), files_.size());
  for (const TTreeFile& file : files_) {
    std::string host = ToHostPath(machine_, "C:\\Program Files (x86)\\Velmora\\Suite\\" + file.name);
    ASSERT_TRUE(fs::exists(host)) << file.name;
    EXPECT_EQ(ReadFileBytes(host), file.bytes) << file.name;
  }
}

TEST_F(EndToEndTest, InspectListsTheFileListOfTheBundle) {
  std::string setup = BuildSetup();
  std::string output;
  ASSERT_EQ(RunTool(BuiltProgram("tools/bin/velmora-pack") + " inspect " + setup + " --files", output), 0) << output;
  for (const TTreeFile& file : files_)
    EXPECT_NE(output.find(file.name), std::string::npos) << file.name << "\n" << output;
}

}  // namespace
}  // namespace velmora::testing
