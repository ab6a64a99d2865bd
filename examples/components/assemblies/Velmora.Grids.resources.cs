// The German satellite of Velmora.Grids: resources only, same version and key.
using System.Reflection;

[assembly: AssemblyVersion("14.2.5.0")]
[assembly: AssemblyCulture("de")]
