// A library for 64-bit processes only (-platform:x64: a PE32+ image for AMD64).
using System.Reflection;

[assembly: AssemblyVersion("2.0.1.1")]

namespace Velmora.Native64 {
  public static class Bridge { public static int PointerSize() { return System.IntPtr.Size; } }
}
