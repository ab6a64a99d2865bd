// The German satellite of Velmora.Grid: resources only, same version and key.
using System.Reflection;

[assembly: AssemblyVersion("14.2.0.7")]
[assembly: AssemblyCulture("de")]
