// Writes the test device's description (before the generator normalises it):
//   tddescribe OUT.xml BYTES WORDS QUADS
// Besides one parameter of every value type it holds BYTES one-byte, WORDS
// four-byte and QUADS eight-byte parameters in a bulk group, so one program
// serves the tests' small device and the benchmark's large one.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Attributes that Implicit and Param both add at the end of their elements. The text has no space
// at either end, so the writer puts one before it and whatever follows must bring its own, as the
// Mark attribute of Bare does.
const char *const kCommon =
    "Incr=\"1.0\" Access=\"0\" Dynamic=\"TRUE\" Local=\"FALSE\" Secret=\"FALSE\" Valid=\"TRUE\" Count=\"\" "
    "Index=\"\" CanCode=\"\" CanType=\"\" IfDef=\"TRUE\" Comment=\"\"";

// Collects the whole document in memory. Texts go in as given, without XML escaping, so callers
// must pass no quotes, ampersands or angle brackets.
struct Writer {
  std::ostringstream out;
  // Number of the next parameter. Only Param advances it, so the order of the Param calls in main
  // decides every parameter's code.
  unsigned code = 0;

  // Writes a base type with its limits and default. CommCode stays empty, so a type uses up no
  // parameter number.
  void Implicit(const char *name, const char *type, const char *min, const char *max, const char *dft,
                const char *desc = "") {
    out << "\t\t\t<" << name << " Type=\"\" Desc_A=\"" << desc << "\" Unit_A=\"\" CommType=\"" << type
        << "\" CommCode=\"\" Min=\"" << min << "\" Max=\"" << max << "\" Default=\"" << dft
        << "\" Scale=\"1.0\" Precision=\"0\" ReadOnly=\"FALSE\" " << kCommon << "/>\n";
  }
  // Each item is a triple of name, number and text. An empty number leaves the item to its
  // position: ColGreen, second in eColor, goes over the wire as 1.
  void Enum(const char *name, const char *type, std::initializer_list<const char *[3]> items) {
    out << "\t\t\t<" << name << " Type=\"" << type << "\" Max=\"\" IfDef=\"TRUE\" Comment=\"\">\n";
    for (const auto &item : items) {
      out << "\t\t\t\t<" << item[0] << " Type=\"enum\" DValue=\"" << item[1] << "\" Desc_A=\"" << item[2]
          << "\" IfDef=\"TRUE\" Comment=\"\"/>\n";
    }
    out << "\t\t\t</" << name << ">\n";
  }
  // Limits and default are texts, so they can name enumeration items as well as numbers. A
  // non-empty extra must start with a space, because it follows the common attributes directly.
  void Param(const std::string &name, const char *ctype, const char *type, const std::string &min,
             const std::string &max, const std::string &dft, const std::string &desc, const char *extra = "",
             const char *unit = "", const char *precision = "0", const char *readOnly = "FALSE") {
    out << "\t\t\t\t<" << name << " Type=\"" << ctype << "\" Desc_A=\"" << desc << "\" Unit_A=\"" << unit
        << "\" CommType=\"" << type << "\" CommCode=\"" << code++ << "\" Min=\"" << min << "\" Max=\"" << max
        << "\" Default=\"" << dft << "\" Scale=\"1.0\" Precision=\"" << precision << "\" ReadOnly=\"" << readOnly
        << "\" " << kCommon << extra << "/>\n";
  }
  // Opens a group element whose type is the group name behind "Param", so Ints gets ParamInts.
  // Close must be called with the same name, or the tags do not match.
  void Open(const char *group) {
    out << "\t\t\t<" << group << " Type=\"Param" << group << "\" Count=\"\" Index=\"\" IfDef=\"TRUE\" Comment=\"\">\n";
  }
  void Close(const char *group) { out << "\t\t\t</" << group << ">\n"; }
};

}  // namespace

// Exits with 0 on success, 1 when the file cannot be opened, and 2 for a wrong argument count or
// too many parameters.
int main(int argc, char **argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tddescribe OUT.xml BYTES WORDS QUADS\n");
    return 2;
  }
  // strtoul gives 0 for a text that does not begin with a number, which leaves that kind out of
  // the bulk group.
  const unsigned bytes = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
  const unsigned words = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  const unsigned quads = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
  // Parameter numbers have 12 bits.
  if (21u + bytes + words + quads > 4096u) {
    // The 21 are the parameters outside the bulk group: 8 integers, 2 reals, 5 choices, 5 others
    // and the language. That leaves room for 4075 bulk parameters, and the highest code is then
    // 4095. A new fixed parameter must raise the 21.
    std::fprintf(stderr, "tddescribe: too many parameters\n");
    return 2;
  }
  // Nothing touches the output file until the text is complete, so a refused command line leaves
  // an existing file as it was.
  Writer w;
  // The option constants each take a bit of their own, from 0x80 down to 0x08, so that they can be
  // combined in one value.
  w.out << "<?xml version=\"1.0\"?>\n<root>\n\t<Conditions>\n\t\t<Versions DValue=\"\" IfDef=\"TRUE\" Comment=\"\">\n"
        << "\t\t\t<VERINFO_PROJECT_IDENT DValue=\"0x7E\" IfDef=\"TRUE\" Comment=\"project identifier\"/>\n"
        << "\t\t\t<VERINFO_DATA_VERSION DValue=\"4\" IfDef=\"TRUE\" Comment=\"data version\"/>\n"
        << "\t\t\t<VERINFO_NVDATA_VERSION DValue=\"2\" IfDef=\"TRUE\" Comment=\"non-volatile data version\"/>\n"
        << "\t\t\t<VERINFO_PSTDATA_VERSION DValue=\"1\" IfDef=\"TRUE\" Comment=\"persistent data version\"/>\n"
        << "\t\t</Versions>\n\t\t<Manual DValue=\"\" IfDef=\"TRUE\" Comment=\"\">\n"
        << "\t\t\t<Constant DValue=\"\" IfDef=\"TRUE\" Comment=\"\">\n"
        << "\t\t\t\t<POPT_READONLY DValue=\"0x80\" IfDef=\"TRUE\" Comment=\"option: read only\"/>\n"
        << "\t\t\t\t<POPT_DYNAMIC DValue=\"0x40\" IfDef=\"TRUE\" Comment=\"option: dynamic value\"/>\n"
        << "\t\t\t\t<POPT_LOCAL DValue=\"0x20\" IfDef=\"TRUE\" Comment=\"option: local, not served\"/>\n"
        << "\t\t\t\t<POPT_SECRET DValue=\"0x10\" IfDef=\"TRUE\" Comment=\"option: secret\"/>\n"
        << "\t\t\t\t<POPT_VALID DValue=\"0x08\" IfDef=\"TRUE\" Comment=\"option: valid\"/>\n"
        << "\t\t\t</Constant>\n\t\t</Manual>\n\t\t<Automatic DValue=\"\" IfDef=\"TRUE\" Comment=\"\"/>\n"
        << "\t</Conditions>\n\t<Definitions>\n\t\t<Languages>\n"
        << "\t\t\t<Language_A Comment=\"\" Name=\"ENU\" Desc=\"ENGLISH\" CodePage=\"1250\" CharSet=\"EASTEUROPE\" "
           "IfDef=\"TRUE\">English</Language_A>\n"
        << "\t\t</Languages>\n\t\t<Implicit>\n";
  // The names written here are the ones Param refers to as its C type; enumerated parameters name
  // an Enum entry instead.
  w.Implicit("unknown", "", "", "", "");
  w.Implicit("bool_t", "VT_BOOL", "FALSE", "TRUE", "FALSE");
  w.Implicit("int8_t", "VT_S8", "-128", "127", "0");
  w.Implicit("uint8_t", "VT_U8", "0", "255", "0");
  w.Implicit("int16_t", "VT_S16", "-32768", "32767", "0");
  w.Implicit("uint16_t", "VT_U16", "0", "65535", "0");
  w.Implicit("int32_t", "VT_S32", "-2147483648", "2147483647", "0");
  w.Implicit("uint32_t", "VT_U32", "0", "4294967295", "0");
  // The generated C tables hold these limits as literals: each must be one
  // a compiler takes without a suffix.
  w.Implicit("int64_t", "VT_S64", "-9223372036854775807", "9223372036854775807", "0");
  // The maximum is in hexadecimal because an unsuffixed decimal literal in C takes only signed
  // types, and 18446744073709551615 fits none of the usual ones. The signed minimum above ends in
  // 807 for a like reason: the minus sign is applied to a literal that must fit by itself.
  w.Implicit("uint64_t", "VT_U64", "0", "0xFFFFFFFFFFFFFFFF", "0");
  w.Implicit("float", "VT_FLT32", "-1e36", "1e36", "0.0");
  w.Implicit("double", "VT_DBL64", "-1e300", "1e300", "0.0");
  w.Implicit("time32_t", "VT_TIME32", "0", "2147483647", "0");
  w.Implicit("datetime32_t", "VT_DATETIME32", "0", "2147483647", "0");
  // The enumeration types stop at the largest signed value of their width: 127 for one byte and
  // 32767 for two.
  w.Implicit("enum8_t", "VT_ENUM8", "0", "127", "0");
  w.Implicit("enum16_t", "VT_ENUM16", "0", "32767", "0");
  w.Implicit("denum8_t", "VT_DENUM8", "0", "127", "0");
  // For texts the maximum counts characters without the terminating NUL: 31 in a field of 32 bytes
  // and 255 in one of 256.
  w.Implicit("sstring_t", "VT_SSTRING", "", "31", "");
  w.Implicit("lstring_t", "VT_LSTRING", "", "255", "");
  w.Implicit("FALSE", "", "", "", "", "No");
  w.Implicit("TRUE", "", "", "", "", "Yes");
  w.out << "\t\t\t<enum Type=\"\" DValue=\"\" Desc_A=\"\" IfDef=\"TRUE\" Comment=\"\"/>\n\t\t</Implicit>\n"
        << "\t\t<Manual/>\n\t\t<Enum>\n";
  w.Enum("eAccess", "enum8_t",
         {{"ACCESS0", "", "Level 0"}, {"ACCESS1", "", "Level 1"}, {"ACCESS2", "", "Level 2"},
          {"ACCESS3", "", "Level 3"}, {"ACCESS4", "", "Level 4"}, {"ACCESS5", "", "Level 5"},
          {"ACCESS6", "", "Level 6"}, {"ACCESS7", "", "Level 7"}});
  w.Enum("eLanguage", "enum8_t", {{"LangEnglish", "", "English"}});
  w.Enum("eColor", "enum8_t", {{"ColRed", "", "Red"}, {"ColGreen", "", "Green"}, {"ColBlue", "", "Blue"}});
  w.Enum("eMode", "enum16_t",
         {{"ModeOff", "", "Off"}, {"ModeAuto", "", "Automatic"}, {"ModeManual", "", "Manual"},
          {"ModeService", "", "Service"}});
  // The only enumeration whose items carry numbers of their own: LevelMid is the second item, but
  // its value on the wire is 20.
  w.Enum("eLevel", "denum8_t", {{"LevelLow", "10", "Low"}, {"LevelMid", "20", "Middle"}, {"LevelHigh", "30", "High"}});
  w.out << "\t\t</Enum>\n\t\t<Automatic/>\n\t</Definitions>\n\t<Parameters>\n"
        << "\t\t<Param Type=\"Param\" Count=\"\" Index=\"\" IfDef=\"TRUE\" Comment=\"\">\n";
  // Codes start at 0 here and must keep the order of TestDeviceCode in testdevicevalues.h, which
  // ends with Serial at 19 and the first bulk parameter at 20. A parameter added or moved before
  // the bulk group shifts the codes after it.
  w.Open("Ints");
  w.Param("U8", "uint8_t", "VT_U8", "0", "255", "7", "Unsigned 8");
  w.Param("S8", "int8_t", "VT_S8", "-100", "100", "-7", "Signed 8");
  w.Param("U16", "uint16_t", "VT_U16", "0", "60000", "1000", "Unsigned 16", "", "rpm");
  w.Param("S16", "int16_t", "VT_S16", "-30000", "30000", "-1000", "Signed 16");
  w.Param("U32", "uint32_t", "VT_U32", "0", "4000000000", "100000", "Unsigned 32");
  w.Param("S32", "int32_t", "VT_S32", "-2000000000", "2000000000", "-100000", "Signed 32");
  // The default is 0x123456789ABCDEF0: its bytes all differ, so swapped or lost bytes show up in a
  // comparison.
  w.Param("U64", "uint64_t", "VT_U64", "0", "0xFFFFFFFFFFFFFFFF", "1311768467463790320", "Unsigned 64");
  w.Param("S64", "int64_t", "VT_S64", "-9223372036854775807", "9223372036854775807", "-81985529216486895",
          "Signed 64");
  w.Close("Ints");
  w.Open("Reals");
  w.Param("Flt", "float", "VT_FLT32", "-1000.0", "1000.0", "1.5", "Single", "", "V", "2");
  w.Param("Dbl", "double", "VT_DBL64", "-1000000000000.0", "1000000000000.0", "-2.25", "Double", "", "A", "3");
  w.Close("Reals");
  w.Open("Choices");
  w.Param("Flag", "bool_t", "VT_BOOL", "FALSE", "TRUE", "TRUE", "Flag");
  // Its TRUE and FALSE texts are missing from the description.
  w.Param("Bare", "bool_t", "VT_BOOL", "FALSE", "TRUE", "FALSE", "Flag without texts", " Mark=\"NoSuchTexts\"");
  w.Param("Color", "eColor", "VT_ENUM8", "ColRed", "ColBlue", "ColGreen", "Colour");
  w.Param("Mode", "eMode", "VT_ENUM16", "ModeOff", "ModeService", "ModeAuto", "Mode");
  // A dynamic enumeration's maximum is its number of items: the device
  // keeps the item's position and takes the positions below it.
  w.Param("Level", "eLevel", "VT_DENUM8", "LevelLow", "eLevel_max", "LevelMid", "Level");
  w.Close("Choices");
  w.Open("Other");
  w.Param("Stamp", "datetime32_t", "VT_DATETIME32", "0", "2147483647", "1359714030", "Time stamp");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so each part of a shown duration has a
  // different value.
  w.Param("Span", "time32_t", "VT_TIME32", "0", "2147483647", "3725", "Duration");
  w.Param("Name", "sstring_t", "VT_SSTRING", "", "31", "Test device", "Name");
  w.Param("Note", "lstring_t", "VT_LSTRING", "", "255", "A long note", "Note");
  // The only read-only parameter.
  w.Param("Serial", "uint32_t", "VT_U32", "0", "4294967295", "123456", "Serial number", "", "", "0", "TRUE");
  w.Close("Other");
  w.Open("Bulk");
  // The default wraps at 256 to stay within the type's limits: B300 gets 44. The words and quads
  // below need no wrap, as their index stays far below their maximum.
  for (unsigned i = 0; i < bytes; i++) {
    w.Param("B" + std::to_string(i), "uint8_t", "VT_U8", "0", "255", std::to_string(i % 256), "Byte " + std::to_string(i));
  }
  for (unsigned i = 0; i < words; i++) {
    w.Param("W" + std::to_string(i), "uint32_t", "VT_U32", "0", "4294967295", std::to_string(i), "Word " + std::to_string(i));
  }
  for (unsigned i = 0; i < quads; i++) {
    w.Param("Q" + std::to_string(i), "uint64_t", "VT_U64", "0", "0xFFFFFFFFFFFFFFFF", std::to_string(i),
            "Quad " + std::to_string(i));
  }
  w.Close("Bulk");
  // Comes after the bulk group so that the bulk codes start at 20 whatever the counts are. The
  // language's own code moves instead: with 60 bulk parameters it is 80.
  w.Open("Setup");
  w.Param("Language", "eLanguage", "VT_ENUM8", "LangEnglish", "LangEnglish", "LangEnglish", "Language");
  w.Close("Setup");
  w.out << "\t\t</Param>\n\t</Parameters>\n\t<Strings/>\n</root>\n";
  // If the file cannot be opened the stream is in a failed state, the write does nothing and the
  // exit status is 1.
  std::ofstream file(argv[1], std::ios::binary);
  file << w.out.str();
  return file.good() ? 0 : 1;
}
