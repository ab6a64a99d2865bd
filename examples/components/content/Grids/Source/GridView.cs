namespace Velmora.Grids { public class GridView { } }
