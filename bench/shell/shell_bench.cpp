// Installation-scale costs of the shell helpers: listing and deleting a tree
// of 10,000 files in 100 folders, against std::filesystem on the same tree.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// The machine the benchmarks work on, made by main.
TMachine* g_bench = nullptr;
// Valid only while main has g_bench set, as the pointer is not checked.
TMachine& Bench() { return *g_bench; }

constexpr int kFolders = 100;
constexpr int kFiles = 10000;
// Counts the trees made so far, so that no two calls of CreateTree share a folder.
int run = 0;

// Builds a tree of empty files and returns its Windows path. File i goes into folder i % 100, so
// each of the 100 folders receives 100 files.
std::string CreateTree() {
  std::string base = Format("C:\\Bench\\Tree%d", ++run);
  for (int f = 0; f < kFolders; ++f) CreateFolders(Bench(), Format("%s\\Folder %d", base.c_str(), f));
  for (int i = 0; i < kFiles; ++i)
    WriteMachineFile(Bench(), Format("%s\\Folder %d\\File%05d.dll", base.c_str(), i % kFolders, i), "");
  return base;
}

void BM_ListFolderRecursive10000(benchmark::State& state) {
  std::string base = CreateTree();
  for (auto _ : state) {
    std::vector<std::string> list;
    ListFolder(Bench(), base, list, lmFilesAndFolders, true, true);
    // The base folder is not part of the list, so a full listing has 10,000 + 100 = 10,100
    // entries.
    if (list.size() != kFiles + kFolders) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_DeleteFolderTree10000(benchmark::State& state) {
  for (auto _ : state) {
    // Deleting uses up the tree, so each pass needs a new one, built while the clock is stopped.
    state.PauseTiming();
    std::string base = CreateTree();
    state.ResumeTiming();
    DeleteFolderTree(Bench(), base);
    if (PathExists(Bench(), base)) state.SkipWithError("tree left");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// The peer: the same tree removed by std::filesystem on its host path.
void BM_RemoveAllPeer10000(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The mapping to a host path is done before timing resumes, so the peer is charged for the
    // removal alone.
    std::string host = ToHostPath(Bench(), CreateTree());
    state.ResumeTiming();
    std::filesystem::remove_all(host);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_ListFolderRecursive10000)->Unit(benchmark::kMillisecond);
// The two deleting benchmarks are held to 3 passes because each pass rebuilds 10,000 files off the
// clock. Listing leaves its tree in place and can repeat freely.
BENCHMARK(BM_DeleteFolderTree10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RemoveAllPeer10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // mkdtemp replaces the X characters in this array, so pattern afterwards holds the real
  // directory, used both as machine root and for the final removal.
  char pattern[] = "/tmp/velmora-bench-shell-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  {
    // The scope ends the machine, and then the trace it refers to, before the directory under them
    // is deleted.
    velmora::TTraceLog trace;
    velmora::TMachine machine(pattern, trace);
    velmora::g_bench = &machine;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    velmora::g_bench = nullptr;
  }
  std::filesystem::remove_all(pattern);
  return 0;
}
