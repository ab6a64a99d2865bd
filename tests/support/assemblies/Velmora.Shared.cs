// A library that two products ship in different versions under one name:
// built once as 1.0.0.0 and once, with -define:SECOND, as 2.0.0.0.
using System.Reflection;

#if SECOND
[assembly: AssemblyVersion("2.0.0.0")]
#else
[assembly: AssemblyVersion("1.0.0.0")]
#endif

namespace Velmora.Shared {
  public static class Edition {
#if SECOND
    public const int Number = 2;
#else
    public const int Number = 1;
#endif
  }
}
