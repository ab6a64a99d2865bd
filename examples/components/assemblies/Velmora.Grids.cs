// The sample suite's grid control library.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.Reflection;

[assembly: AssemblyVersion("14.2.5.0")]
[assembly: AssemblyTitle("Velmora Grids")]
[assembly: AssemblyCompany("Velmora")]

namespace Velmora.Grids {
  [ToolboxItem(true)]
  [Description("A grid that shows the rows of a data source")]
  public class GridView : Component {
    readonly List<string> columns = new List<string>();

    public Velmora.Data.DataSource DataSource { get; set; }
    public IList<string> Columns { get { return columns; } }

    public int RowCount { get { return DataSource == null ? 0 : DataSource.Count; } }
  }
}
