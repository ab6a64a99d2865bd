// Modules loaded from memory: each load is a module of its own, also when
// the memory file of an earlier one was the same descriptor number.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/host.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(MemoryModules, TwoModulesLoadedOneAfterTheOtherAreTwo) {
  const std::string plugin = testing::ReadFileBytes("/usr/lib/p7zip/7z.so");
  const std::string zlib = testing::ReadFileBytes("/lib/x86_64-linux-gnu/libz.so.1");
  ASSERT_FALSE(plugin.empty());
  ASSERT_FALSE(zlib.empty());
  std::string error;
  void* first = LoadModuleFromMemory("7z", plugin, error);
  ASSERT_NE(first, nullptr) << error;
  void* second = LoadModuleFromMemory("z", zlib, error);
  ASSERT_NE(second, nullptr) << error;
  EXPECT_NE(first, second);
  EXPECT_NE(ModuleSymbol(first, "CreateObject"), nullptr);
  EXPECT_NE(ModuleSymbol(second, "zlibVersion"), nullptr);
  EXPECT_EQ(ModuleSymbol(second, "CreateObject"), nullptr);
  EXPECT_TRUE(FreeModule(second));
  // A module loaded after a freed one is new as well.
  void* third = LoadModuleFromMemory("z", zlib, error);
  ASSERT_NE(third, nullptr) << error;
  EXPECT_NE(ModuleSymbol(third, "zlibVersion"), nullptr);
  EXPECT_NE(ModuleSymbol(first, "CreateObject"), nullptr);
  EXPECT_TRUE(FreeModule(third));
  EXPECT_TRUE(FreeModule(first));
}

TEST(MemoryModules, AModuleInsideALargerFileLoadsFromItsRange) {
  const std::string plugin = testing::ReadFileBytes("/usr/lib/p7zip/7z.so");
  ASSERT_FALSE(plugin.empty());
  testing::TempDir dir;
  const std::string carrier = dir.path() + "/carrier";
  const std::string before(12345, 'a');
  testing::WriteFileBytes(carrier, before + plugin + std::string(999, 'z'));
  std::string error;
  void* module = LoadModuleFromFile("7z", carrier, before.size(), plugin.size(), error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_NE(ModuleSymbol(module, "CreateObject"), nullptr);
  EXPECT_TRUE(FreeModule(module));

  // A range that runs past the file's end is refused, with the reason.
  EXPECT_EQ(LoadModuleFromFile("7z", carrier, before.size() + 4096, plugin.size(), error), nullptr);
  EXPECT_NE(error.find("carrier"), std::string::npos) << error;
}

}  // namespace
}  // namespace velmora
