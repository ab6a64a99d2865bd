// Installation-scale costs of the machine layer: mapping and creating
// 10,000 files, registry writes with and without a batch, and gathering the
// files-in-use set.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

// The machine the benchmarks work on, made by main.
TMachine* g_bench = nullptr;
// The pointer is dereferenced unchecked, so Bench may only be called between main setting g_bench
// and main clearing it again.
TMachine& Bench() { return *g_bench; }

// Shared by the benchmarks that need a fresh tree or key. It is never reset, so a function the
// library calls several times still gets a new name on each pass.
int run = 0;

// Creates `files` files spread over `folders` folders of a fresh tree.
void CreateTree(benchmark::State& state, int folders, int files) {
  for (auto _ : state) {
    // Making the folders is setup, so the clock stands still until they all exist.
    state.PauseTiming();
    std::string base = Format("C:\\Program Files (x86)\\Bench%d", ++run);
    for (int f = 0; f < folders; ++f) CreateFolders(Bench(), Format("%s\\Folder %d\\Sub", base.c_str(), f));
    state.ResumeTiming();
    for (int i = 0; i < files; ++i) {
      TMachineFile file;
      // The folders were created as "Folder 50\Sub" but are opened as "folder 50\SUB", so the
      // measured cost includes finding names that differ in case. With 100 folders, file 250 goes
      // to folder 250 % 100 = 50.
      if (!file.Open(Bench(), Format("%s\\folder %d\\SUB\\File%05d.dll", base.c_str(), i % folders, i), omCreateAlways))
        state.SkipWithError("cannot create a file");
    }
  }
  state.SetItemsProcessed(state.iterations() * files);
}

void BM_Create10000FilesIn100Folders(benchmark::State& state) { CreateTree(state, 100, 10000); }
void BM_Create10000FilesInOneFolder(benchmark::State& state) { CreateTree(state, 1, 10000); }

// A repair: the files exist, and the writer holds no in-use snapshot.
void BM_Overwrite10000ExistingFiles(benchmark::State& state) {
  std::string base = Format("C:\\Program Files (x86)\\Repair%d", ++run);
  for (int f = 0; f < 100; ++f) CreateFolders(Bench(), Format("%s\\Folder %d", base.c_str(), f));
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      TMachineFile file;
      if (!file.Open(Bench(), Format("%s\\Folder %d\\File%05d.dll", base.c_str(), i % 100, i), omCreateAlways))
        state.SkipWithError("cannot create a file");
    }
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}

// The folders are made in mixed case and looked up in lower case, while x.dll itself is not
// created here. DoNotOptimize keeps the compiler from dropping the otherwise unused result.
void BM_MapExistingPaths(benchmark::State& state) {
  CreateFolders(Bench(), "C:\\Program Files (x86)\\Velmora\\Suite\\Bin\\Deep\\Er");
  for (auto _ : state)
    benchmark::DoNotOptimize(ToHostPath(Bench(), "c:\\program files (x86)\\velmora\\suite\\bin\\deep\\er\\x.dll"));
  state.SetItemsProcessed(state.iterations());
}

void RegistryWrites(benchmark::State& state, bool batched) {
  int count = int(state.range(0));
  for (auto _ : state) {
    TRegistry reg(Bench());
    // A new key per pass means the values are added to an empty key, not written over those of the
    // pass before.
    reg.OpenKey(Format("\\SOFTWARE\\Velmora\\Bench%d", ++run), true);
    if (batched) {
      // The batch lives only inside this branch, so its end falls within the timed pass and before
      // reg goes away.
      TRegistryBatch batch(Bench());
      for (int i = 0; i < count; ++i) reg.WriteString(Format("File%05d", i), "C:\\Program Files (x86)\\x.dll");
    } else {
      for (int i = 0; i < count; ++i) reg.WriteString(Format("File%05d", i), "C:\\Program Files (x86)\\x.dll");
    }
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_RegistryWritesBatched(benchmark::State& state) { RegistryWrites(state, true); }
void BM_RegistryWritesSingle(benchmark::State& state) { RegistryWrites(state, false); }

void BM_InUseSnapshot(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TInUseSnapshot::Take().Size());
}

BENCHMARK(BM_Create10000FilesIn100Folders)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Create10000FilesInOneFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Overwrite10000ExistingFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MapExistingPaths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RegistryWritesBatched)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
// Single writes use 1,000 values against 10,000 in the batched run, so compare the two by items
// per second, not by time per iteration.
BENCHMARK(BM_RegistryWritesSingle)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_InUseSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  // A throw-away machine unless one is given.
  std::string root;
  // A non-empty root means the directory was made here. With the variable set, root stays empty,
  // which selects DefaultRoot below and also keeps remove_all away from the given machine.
  if (!::getenv("VELMORA_MACHINE_ROOT")) {
    char pattern[] = "/tmp/velmora-bench-XXXXXX";
    root = ::mkdtemp(pattern) ? pattern : "";
  }
  {
    // The inner scope destroys the machine before its directory is removed. The trace is declared
    // first because the machine uses it and must go first.
    velmora::TTraceLog trace;
    velmora::TMachine machine(root.empty() ? velmora::TMachine::DefaultRoot() : root, trace);
    velmora::g_bench = &machine;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    velmora::g_bench = nullptr;
  }
  if (!root.empty()) std::filesystem::remove_all(root);
  return 0;
}
