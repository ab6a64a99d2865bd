// A signed AnyCPU library that uses most kinds of metadata rows (events,
// properties, constants, layouts, P/Invoke, marshalling, security, explicit
// interface implementations, generics), so that every table before the
// Assembly table has rows of its real size.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Reflection;
using System.Security.Permissions;

[assembly: AssemblyVersion("14.2.0.7")]
[assembly: AssemblyTitle("Velmora Grid")]

namespace Velmora.Grid {
  public enum GridLines { None = 0, Horizontal = 1, Vertical = 2, Both = 3 }

  [StructLayout(LayoutKind.Explicit, Size = 16, Pack = 4)]
  public struct CellKey {
    [FieldOffset(0)] public int Row;
    [FieldOffset(4)] public int Column;
    [FieldOffset(0)] public long Packed;
  }

  public interface ICellSource<T> {
    T this[CellKey key] { get; }
    event EventHandler Changed;
  }

  public class Grid<T> : ICellSource<T>, IDisposable {
    public const string Product = "Velmora Grid";
    static readonly int[] Widths = { 10, 20, 30, 40, 50, 60, 70, 80 };
    readonly Dictionary<long, T> cells = new Dictionary<long, T>();

    public event EventHandler Changed;
    public GridLines Lines { get; set; }

    public T this[CellKey key] {
      get { T value; return cells.TryGetValue(key.Packed, out value) ? value : default(T); }
    }

    public void Set(CellKey key, T value) {
      cells[key.Packed] = value;
      EventHandler handler = Changed;
      if (handler != null) handler(this, EventArgs.Empty);
    }

    public int Width(int column) { return Widths[column % Widths.Length]; }

    void IDisposable.Dispose() { cells.Clear(); }
  }

  [SecurityPermission(SecurityAction.Demand, UnmanagedCode = true)]
  public static class NativeMethods {
    [DllImport("velmora_native", EntryPoint = "vm_measure")]
    public static extern int Measure([MarshalAs(UnmanagedType.LPWStr)] string text, int length);
  }
}
