// Build-time helper for the test assemblies, run with mono:
//   key <out.snk>                        a new 1024-bit RSA strong-name key pair
//   resources <out.resources> k=v ...    a .resources file with string entries
//   damage <in> <truncated> <flipped>    two damaged copies of an assembly
//   large-source <out.cs> <count>       C# source of a library with <count>
//                                        attributed methods: wide heaps and
//                                        wide coded indices
//   identities <out.txt> <assembly> ...  "<path>|<full name>|<architecture>" per
//                                        assembly, as mono's runtime reads them
using System;
using System.IO;
using System.Reflection;
using System.Resources;
using System.Security.Cryptography;
using System.Text;

static class AssemblyTool {
  static int Main(string[] args) {
    switch (args.Length > 0 ? args[0] : "") {
      case "key": return WriteKey(args[1]);
      case "resources": return WriteResources(args);
      case "damage": return Damage(args[1], args[2], args[3]);
      case "large-source": return WriteLargeSource(args[1], int.Parse(args[2]));
      case "identities": return WriteIdentities(args);
    }
    Console.Error.WriteLine("usage: AssemblyTool key|resources|damage|large-source|identities ...");
    return 2;
  }

  // ExportCspBlob(true) gives a PRIVATEKEYBLOB: the .snk format the compiler signs with.
  static int WriteKey(string path) {
    using (var rsa = new RSACryptoServiceProvider(1024)) File.WriteAllBytes(path, rsa.ExportCspBlob(true));
    return 0;
  }

  static int WriteResources(string[] args) {
    using (var writer = new ResourceWriter(args[1])) {
      for (int i = 2; i < args.Length; ++i) {
        string[] pair = args[i].Split(new[] { '=' }, 2);
        writer.AddResource(pair[0], pair[1]);
      }
    }
    return 0;
  }

  // The truncated copy ends inside the metadata's stream headers; the flipped
  // copy has one bit changed in the metadata signature ("BSJB" -> "BSJC").
  static int Damage(string input, string truncated, string flipped) {
    byte[] image = File.ReadAllBytes(input);
    int metadata = IndexOf(image, Encoding.ASCII.GetBytes("BSJB"));
    if (metadata < 0) {
      Console.Error.WriteLine(input + ": no metadata signature");
      return 1;
    }
    byte[] cut = new byte[metadata + 40];
    Array.Copy(image, cut, cut.Length);
    File.WriteAllBytes(truncated, cut);
    image[metadata + 3] ^= 0x01;
    File.WriteAllBytes(flipped, image);
    return 0;
  }

  static int IndexOf(byte[] data, byte[] pattern) {
    for (int i = 0; i + pattern.Length <= data.Length; ++i) {
      int k = 0;
      while (k < pattern.Length && data[i + k] == pattern[k]) ++k;
      if (k == pattern.Length) return i;
    }
    return -1;
  }

  // Long member names fill the strings heap, distinct attribute texts the blob
  // heap, and more than 2047 methods widen the HasCustomAttribute index.
  static int WriteLargeSource(string path, int count) {
    var text = new StringBuilder();
    text.Append("using System;\nusing System.Reflection;\n\n[assembly: AssemblyVersion(\"5.6.7.8\")]\n\n");
    text.Append("namespace Velmora.Large {\n");
    text.Append("  [AttributeUsage(AttributeTargets.All)]\n");
    text.Append("  public sealed class NoteAttribute : Attribute { public NoteAttribute(string text) {} }\n\n");
    text.Append("  public static class Members {\n");
    for (int i = 0; i < count; ++i) {
      text.AppendFormat("    [Note(\"note {0}: a text long enough to grow the blob heap past sixty-four kilobytes\")]\n", i);
      text.AppendFormat("    public static int Member{0}WithANameLongEnoughForTheStringsHeap(int value) {{ return value + {0}; }}\n", i);
    }
    text.Append("  }\n}\n");
    File.WriteAllText(path, text.ToString());
    return 0;
  }

  static int WriteIdentities(string[] args) {
    var text = new StringBuilder();
    for (int i = 2; i < args.Length; ++i) {
      AssemblyName name = AssemblyName.GetAssemblyName(args[i]);
      text.Append(args[i]).Append('|').Append(name.FullName).Append('|').Append(name.ProcessorArchitecture).Append('\n');
    }
    File.WriteAllText(args[1], text.ToString());
    return 0;
  }
}
