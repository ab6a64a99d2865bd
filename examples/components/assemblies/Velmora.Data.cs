// The data layer the sample suite's grids and charts share.
using System.Collections.Generic;
using System.Reflection;

[assembly: AssemblyVersion("14.2.5.0")]
[assembly: AssemblyTitle("Velmora Data")]
[assembly: AssemblyCompany("Velmora")]

namespace Velmora.Data {
  public class DataSource {
    readonly List<object[]> rows = new List<object[]>();

    public int Count { get { return rows.Count; } }
    public void Add(params object[] values) { rows.Add(values); }
    public object[] Row(int index) { return rows[index]; }
  }
}
