// A program built AnyCPU with 32 bits preferred: it runs anywhere.
using System.Reflection;

[assembly: AssemblyVersion("1.0.3.0")]

static class Launcher {
  static int Main() { return 0; }
}
