// The design-time companion of Velmora.Grid, installed from a Design folder.
using System.ComponentModel;
using System.Reflection;

[assembly: AssemblyVersion("14.2.0.7")]

namespace Velmora.Grid.Design {
  public class GridDesigner {
    [Description("The grid being designed")]
    public Velmora.Grid.Grid<string> Component { get; set; }
  }
}
