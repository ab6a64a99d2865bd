// Installation-scale costs of the shell helpers: listing and deleting a tree
// of 10,000 files in 100 folders, against std::filesystem on the same tree.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/machine/files.h"
#include "platform/machine/machine_root.h"
#include "platform/machine/paths.h"
#include "platform/shell.h"

namespace velmora {
namespace {

constexpr int kFolders = 100;
constexpr int kFiles = 10000;
int run = 0;

std::string CreateTree() {
  std::string base = Format("C:\\Bench\\Tree%d", ++run);
  for (int f = 0; f < kFolders; ++f) CreateFolders(Format("%s\\Folder %d", base.c_str(), f));
  for (int i = 0; i < kFiles; ++i)
    ::close(OpenMachineFile(Format("%s\\Folder %d\\File%05d.dll", base.c_str(), i % kFolders, i), omCreateAlways));
  return base;
}

void BM_ListFolderRecursive10000(benchmark::State& state) {
  std::string base = CreateTree();
  for (auto _ : state) {
    std::vector<std::string> list;
    ListFolder(base, list, lmFilesAndFolders, true, true);
    if (list.size() != kFiles + kFolders) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_DeleteFolderTree10000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string base = CreateTree();
    state.ResumeTiming();
    DeleteFolderTree(base);
    if (PathExists(base)) state.SkipWithError("tree left");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// The peer: the same tree removed by std::filesystem on its host path.
void BM_RemoveAllPeer10000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string host = ToHostPath(CreateTree());
    state.ResumeTiming();
    std::filesystem::remove_all(host);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_ListFolderRecursive10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteFolderTree10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RemoveAllPeer10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  char pattern[] = "/tmp/velmora-bench-shell-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  ::setenv("VELMORA_MACHINE_ROOT", pattern, 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::filesystem::remove_all(pattern);
  return 0;
}
