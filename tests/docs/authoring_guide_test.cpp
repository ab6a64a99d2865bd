// The worked example of docs/authoring.md, run from the text of the guide:
// its files are written out, its shell blocks run with the built programs on
// a fresh machine, and what the guide says they print and install is checked.
// Fenced blocks of the example carry a tag after the language:
//   file=PATH   the block is the content of PATH
//   run         shell commands, run in order in the example's folder
//   output      the end of what the run before it printed
//   installed   Windows paths that are in place after the run before it;
//               after the last run (the uninstall) all of them are gone
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/paths.h"
#include "support/test_machine.h"

namespace velmora::testing {
namespace {

struct TFencedBlock {
  std::string language;
  std::string tag;
  std::string text;
};

std::vector<TFencedBlock> FencedBlocks(const std::string& markdown) {
  std::vector<TFencedBlock> blocks;
  std::istringstream in(markdown);
  std::string line;
  TFencedBlock* open = nullptr;
  while (std::getline(in, line)) {
    if (!open && line.starts_with("```")) {
      std::string info = line.substr(3);
      size_t blank = info.find(' ');
      blocks.push_back({info.substr(0, blank), blank == std::string::npos ? "" : info.substr(blank + 1), ""});
      open = &blocks.back();
    } else if (open && line == "```") {
      open = nullptr;
    } else if (open) {
      open->text += line + "\n";
    }
  }
  return blocks;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class AuthoringGuideTest : public MachineTest {
 protected:
  // Runs a shell block in the example's folder with the built programs
  // first on PATH and the test's machine, whatever the block exports.
  int RunBlock(const std::string& commands, std::string& output) {
    const std::string script = dir_ / "block.sh";
    WriteFileBytes(script, commands);
    const std::string command = "cd '" + dir_.path() + "' && PATH='" + BuiltProgram("app") + ":" +
                                BuiltProgram("tools/bin") + ":'\"$PATH\" VELMORA_MACHINE_ROOT='" + machine_.Root() +
                                "' bash -e block.sh 2>&1";
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool Installed(const std::string& windowsPath) { return std::filesystem::exists(ToHostPath(machine_, windowsPath)); }
};

TEST_F(AuthoringGuideTest, WorkedExampleBuildsInstallsModifiesAndUninstalls) {
  const std::string guide = ReadFileBytes(std::string(VELMORA_SOURCE_DIR) + "/docs/authoring.md");
  ASSERT_NE(guide.find("## Worked example"), std::string::npos);
  // The example's folder is the machine's parent: "$PWD/machine" of the
  // guide is the test's machine.
  ASSERT_EQ(machine_.Root(), dir_ / "machine");

  size_t files = 0, runs = 0, outputs = 0;
  std::vector<std::string> installed;
  std::string lastOutput;
  for (const TFencedBlock& block : FencedBlocks(guide)) {
    if (block.tag.starts_with("file=")) {
      WriteFileBytes(dir_ / block.tag.substr(5), block.text);
      ++files;
    } else if (block.tag == "run") {
      ASSERT_EQ(RunBlock(block.text, lastOutput), 0) << block.text << "\n" << lastOutput;
      ++runs;
    } else if (block.tag == "output") {
      ASSERT_GT(runs, 0u);
      EXPECT_TRUE(lastOutput.ends_with(block.text)) << "expected the end:\n" << block.text << "printed:\n" << lastOutput;
      ++outputs;
    } else if (block.tag == "installed") {
      ASSERT_GT(runs, 0u);
      for (const std::string& path : Lines(block.text)) {
        EXPECT_TRUE(Installed(path)) << path;
        installed.push_back(path);
      }
    }
  }
  // The example is all there: descriptor and content, check, signed install,
  // its publisher, modify, uninstall, and what they show.
  EXPECT_GE(files, 5u);
  EXPECT_EQ(runs, 5u);
  EXPECT_EQ(outputs, 4u);
  ASSERT_FALSE(installed.empty());
  // The last run removed the product: nothing the guide listed is left.
  for (const std::string& path : installed) EXPECT_FALSE(Installed(path)) << path;
}

}  // namespace
}  // namespace velmora::testing
