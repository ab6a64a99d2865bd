// A program that requires a 32-bit process (-platform:x86), shipped by two
// products in different versions under one name: built once as 1.0.0.0 and
// once, with -define:SECOND, as 2.0.0.0.
using System.Reflection;

#if SECOND
[assembly: AssemblyVersion("2.0.0.0")]
#else
[assembly: AssemblyVersion("1.0.0.0")]
#endif

static class Tool {
  static int Main() { return 0; }
}
