// A library that requires a 32-bit process (-platform:x86).
using System.Reflection;

[assembly: AssemblyVersion("2.0.1.0")]

namespace Velmora.Native32 {
  public static class Bridge { public static int PointerSize() { return System.IntPtr.Size; } }
}
