// A library without a strong name: it cannot go into the assembly cache.
using System.Reflection;

[assembly: AssemblyVersion("0.9.0.0")]

namespace Velmora.Private {
  public class Helper { public string Name() { return "private"; } }
}
