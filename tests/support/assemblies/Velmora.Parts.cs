// A module without an assembly manifest (-target:module).
namespace Velmora.Parts {
  public class Part { public int Size() { return 1; } }
}
