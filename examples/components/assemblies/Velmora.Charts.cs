// The sample suite's chart control library.
using System.ComponentModel;
using System.Reflection;

[assembly: AssemblyVersion("14.2.5.0")]
[assembly: AssemblyTitle("Velmora Charts")]
[assembly: AssemblyCompany("Velmora")]

namespace Velmora.Charts {
  public enum ChartKind { Bar, Line, Pie }

  [ToolboxItem(true)]
  [Description("A chart of the values of a data source")]
  public class ChartControl : Component {
    public ChartKind Kind { get; set; }
    public Velmora.Data.DataSource DataSource { get; set; }
  }
}
