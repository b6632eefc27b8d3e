// The generator's conventions and refusals, on small descriptions written
// into a temporary folder beside a copy of the example's pattern file.
#include <clocale>
#include <cstdlib>
#include <map>

#include "tablortest.h"
#include "xmlgenerate.h"

using namespace tablortest;

namespace {

// The type names a description may use without defining them, spliced into the Implicit section by
// Write and by the tests that compose a whole document themselves. A Type such as "Missing", which
// neither this list nor another definition names, is what makes the full generation refuse a
// description.
const char* const gImplicit = R"(
      <unknown Type="" IfDef="TRUE"/>
      <bool_t Type="" IfDef="TRUE"/>
      <uint8_t Type="" IfDef="TRUE"/>
      <uint16_t Type="" IfDef="TRUE"/>
      <float Type="" IfDef="TRUE"/>
      <enum8_t Type="" IfDef="TRUE"/>
      <string_t Type="" IfDef="TRUE"/>
      <enum Type="" IfDef="TRUE"/>)";

// Write or WriteRaw puts a description into the temporary folder, Load reads it with a new
// generator, and the test then calls generator operations whose files File and Has look up in the
// same folder. Messages arrive in Lines. The folder lasts for the whole test, so a test that loads
// several descriptions still sees the files of earlier rounds unless it removes them.
class CGenerate : public ::testing::Test {
 protected:
  // A description with the given parameter tree (the children of Param),
  // definitions and extra sections.
  void Write(const std::string& params, const std::string& automatic = "", const std::string& enums = "",
             const std::string& extra = "<Strings/>") {
    // By default the Automatic section is empty, so the root's Type "Param" has no definition.
    // Single operations such as the parameter index work without one, but a full Generate needs
    // the text of RootType as the second argument. The extra text lands after Parameters, so
    // passing "" leaves the document without a Strings section.
    WriteRaw(
        R"(<?xml version="1.0"?><root><Conditions><Versions/><Manual IfDef="TRUE"><OPT_ON IfDef="TRUE" DValue=""/></Manual><Automatic/></Conditions>
  <Definitions><Languages><Language_A Name="ENU" Desc="ENGLISH" CodePage="1250" IfDef="TRUE">English</Language_A></Languages>
    <Implicit>)" +
        std::string(gImplicit) + R"(</Implicit><Manual/><Enum>)" + enums + R"(</Enum><Automatic>)" +
        automatic +
        R"(</Automatic></Definitions>
  <Parameters><Param Type="Param" IfDef="TRUE" Comment="">)" +
        params + R"(</Param></Parameters>)" + extra + R"(</root>)");
  }
  // The root's type as a normalization generates it from these parameters.
  static std::string RootType(const std::string& params) {
    // The wrapper repeats the Type and IfDef that Write gives the root element, so the definition
    // matches the tree when both get the same parameters. Only Type, Count and IfDef are carried
    // over, so Min, Max or Default in the parameters do not reach the definition.
    return AutomaticTypeOf(R"(<Param Type="Param" IfDef="TRUE">)" + params + "</Param>");
  }
  void WriteRaw(const std::string& xml) {
    WriteBytes(Temp.Path / "Dev.xml", xml);
    // An existing pattern file is left alone, so a key changed by SetKey before Write stays
    // changed. SetKey itself starts from the example's file each time, so a second call drops the
    // change of the first.
    if (!std::filesystem::exists(Temp.Path / "Tablor.xml")) {
      std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Temp.Path / "Tablor.xml");
    }
  }
  // Changes one key of the pattern file.
  void SetKey(XStringView key, XStringView text) { WritePatternWithKey(Temp.Path, key, text); }
  // Lines is emptied first, so afterwards it holds the messages of this load and of the operations
  // that follow. The returned reference is good until the next Load, which replaces the generator.
  // A description that fails to load is a test failure here, not something the caller has to
  // check.
  CXmlGenerate& Load() {
    Lines.clear();
    Generator = std::make_unique<CXmlGenerate>(std::make_unique<CRecordingWriter>(Lines));
    Generator->Load(Temp.Path / "Dev.xml");
    EXPECT_FALSE(Generator->LoadFailed());
    return *Generator;
  }
  // A file that does not exist reads as an empty string. Finding a text therefore proves that the
  // file was written, while not finding one says nothing about that; Has answers that question.
  std::string File(const std::string& name) const { return ReadBytes(Temp.Path / name); }
  bool Has(const std::string& name) const { return std::filesystem::exists(Temp.Path / name); }
  // Compares whole messages, so the expected line must be complete, including its final full stop.
  bool Said(const std::string& line) const {
    return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
  }

  // The order of these three members matters on destruction, which runs backwards: the generator
  // goes first, while the Lines its writer refers to still exist, and the folder is removed last.
  CTempFolder Temp;
  std::vector<std::string> Lines;
  std::unique_ptr<CXmlGenerate> Generator;
};

using CGenerator = XString (CXmlGenerate::*)();

// Progress is the exact first message of the operation Run points to; the test without a
// description compares it word for word.
struct COperation {
  const char* Progress;
  CGenerator Run;
};

// An operation added to the generator needs a row here to be covered by the test below, with its
// progress message spelled as the generator writes it.
const COperation gOperations[] = {
    {"Generating conditions...", &CXmlGenerate::GenerateConditions},
    {"Generating enum types...", &CXmlGenerate::GenerateEnumTypes},
    {"Generating types...", &CXmlGenerate::GenerateTypes},
    {"Generating variables...", &CXmlGenerate::GenerateVariables},
    {"Generating constants...", &CXmlGenerate::GenerateConstants},
    {"Generating parameter index...", &CXmlGenerate::GenerateParamIndex},
    {"Generating string index...", &CXmlGenerate::GenerateStringIndex},
    {"Generating strings...", &CXmlGenerate::GenerateStrings},
    {"Generating string table...", &CXmlGenerate::GenerateStringTable},
    {"Generating index descriptors...", &CXmlGenerate::GenerateIndexDesc},
    {"Generating data descriptors...", &CXmlGenerate::GenerateDataDesc},
    {"Generating parameter descriptors...", &CXmlGenerate::GenerateParamDesc},
    {"Generating CAN index...", &CXmlGenerate::GenerateCanIndex},
    {"Generating CAN parameter index...", &CXmlGenerate::GenerateCanParamIndex},
    {"Generating CAN types...", &CXmlGenerate::GenerateCanTypes},
    {"Generating CAN variables...", &CXmlGenerate::GenerateCanVariables},
    {"Generating CAN constants...", &CXmlGenerate::GenerateCanConstants},
    {"Generating CAN descriptors...", &CXmlGenerate::GenerateCanDesc},
};

TEST_F(CGenerate, WithoutADescriptionEveryGeneratorStopsAndWritesNothing) {
  std::vector<std::string> lines;
  // This generator never loads anything, so the fixture's own Load, which expects success, is not
  // used.
  CXmlGenerate generator(std::make_unique<CRecordingWriter>(lines));
  for (const COperation& operation : gOperations) {
    SCOPED_TRACE(operation.Progress);
    lines.clear();
    // The parentheses around the member pointer expression are needed because a call binds more
    // tightly than .* does. The returned text is itself a C comment, and unlike the message it has
    // no full stop.
    EXPECT_EQ((generator.*operation.Run)(), u"// Xml file isn't unloaded\n\n\n");
    EXPECT_EQ(lines, (std::vector<std::string>{operation.Progress, "Xml file isn't unloaded."}));
  }
}

TEST_F(CGenerate, MissingSections) {
  // Has neither Parameters, Strings nor Conditions, which Write cannot produce.
  WriteRaw(
      R"(<?xml version="1.0"?><root><Definitions><Languages><Language_A Name="ENU" IfDef="TRUE"/></Languages>
    <Implicit>)" +
      std::string(gImplicit) + R"(</Implicit></Definitions></root>)");
  CXmlGenerate& generator = Load();
  // Drops whatever the load said, so the message found below comes from the operation.
  Lines.clear();
  EXPECT_EQ(generator.GenerateParamIndex(), u"// Section Parameters isn't defined \n\n\n");
  EXPECT_TRUE(Said("Section Parameters isn't defined."));
  EXPECT_FALSE(Has("XmlParamIndex.h"));
  // The types need only Definitions.
  generator.GenerateTypes();
  EXPECT_TRUE(Has("XmlTypes.h"));

  // The empty last argument replaces the default Strings section by nothing. The index is still
  // written in that case, while a missing Parameters section stops the parameter index.
  Write(R"(<A Type="uint8_t" Desc_A="a" IfDef="TRUE"/>)", "", "", "");
  Load().GenerateStringIndex();
  EXPECT_TRUE(Said("Section Strings isn't defined."));
  EXPECT_TRUE(Has("XmlStringIndex.h"));
  EXPECT_TRUE(Has("XmlStringIndex.c"));
}

TEST_F(CGenerate, ParameterIndexLinesAndConditions) {
  // The literal mixes "true", "True" and "TRUE", which all mean unconditional, with "TRUE1", which
  // is an ordinary condition name and so gets an #ifdef. Groups take no number and an array takes
  // one: A is 0, G.X is 1, G.Y is 2, B_0 to B_2 together are 3, and the maximum is 4.
  Write(R"(<A Type="uint8_t" IfDef="true"/>
    <G Type="" IfDef="True"><X Type="uint8_t" IfDef="TRUE1"/><Y Type="uint8_t" IfDef="TRUE" Comment="why"/></G>
    <B_0 Type="uint16_t" Count="3" IfDef="TRUE"/><B_1 Type="uint16_t" Count="3" IfDef="TRUE"/><B_2 Type="uint16_t" Count="3" IfDef="TRUE"/>)");
  Load().GenerateParamIndex();
  const std::string h = File("XmlParamIndex.h");
  EXPECT_NE(
      h.find("enum _ParamIndex {\n\tpiParamA,\t//<0> \n#ifdef TRUE1\n\tpiParamGX,\t//<1> \n#endif // TRUE1\n"
             "\tpiParamGY,\t//<2> why\n\tpiParamB,\t//[3] <3> \n\tpiParamIndex_max\t\t//<4> ParamIndex type "
             "maximum\n};"),
      std::string::npos)
      << h;
  EXPECT_NE(File("XmlParamIndex.c").find("const uint16_t constParamIndex_max = ParamIndex_max;"),
            std::string::npos);
}

TEST_F(CGenerate, CommentsAndTextsCannotBreakTheCode) {
  EXPECT_EQ(CXmlGenerate::EscapeComment(u"a\r\nb"), u"a\\r\\nb");
  // A backslash at the end of a // comment would join the next line of code to the comment, so a
  // full stop is put after it. Inside the text, as two lines below, a backslash does no harm and
  // stays.
  EXPECT_EQ(CXmlGenerate::EscapeComment(u"ends in \\"), u"ends in \\.");
  EXPECT_EQ(CXmlGenerate::EscapeComment(u"trigraph ?\?/"), u"trigraph ?\?/.");
  EXPECT_EQ(CXmlGenerate::EscapeComment(u"plain \\ text"), u"plain \\ text");
  EXPECT_EQ(CXmlGenerate::EscapeString(u"a\\b \"c\" 'd'"), u"a\\\\b \\\"c\\\" \\'d\\'");
  EXPECT_EQ(CXmlGenerate::EscapeString(u"line\r\nend"), u"line\\r\\nend");
  EXPECT_EQ(CXmlGenerate::EscapeString(u"What?\?!"), u"What?\\?!");
  EXPECT_EQ(CXmlGenerate::EscapeString(u"Čeština °C"), u"Čeština °C");

  // Both attributes hold a real line feed. It must come out as the two characters \n, since a real
  // one would end the // comment or split the string literal and leave "second" or "two" standing
  // as code.
  Write("<A Type=\"uint8_t\" Desc_A=\"one\ntwo\" Comment=\"first\nsecond\" IfDef=\"TRUE\"/>");
  CXmlGenerate& generator = Load();
  generator.GenerateParamIndex();
  generator.GenerateStrings();
  EXPECT_NE(File("XmlParamIndex.h").find("\tpiParamA,\t//<0> first\\nsecond\n"), std::string::npos);
  EXPECT_NE(
      File("XmlStrings_A.c").find("str_pconst_store(strParamA_A, _T(\"one\\ntwo\"));\t//first\\nsecond\n"),
      std::string::npos);
}

TEST_F(CGenerate, EnumTypesConditionsAndTypes) {
  // Hidden has no IfDef, unlike the other definitions, and is therefore expected commented out in
  // the types file. In Mode, Off has no DValue while On has 5, so the two enums generated for it
  // number On differently.
  Write(
      R"(<A Type="Mode" IfDef="TRUE"/><S Type="ParamS" IfDef="TRUE"><V_0 Type="uint8_t" Count="3" IfDef="TRUE"/><V_1 Type="uint8_t" Count="3" IfDef="TRUE"/><V_2 Type="uint8_t" Count="3" IfDef="TRUE"/></S>)",
      R"(<ParamS Type="ParamS" IfDef="TRUE"><V_0 Type="uint8_t" Count="3" IfDef="TRUE"/><V_1 Type="uint8_t" Count="3" IfDef="TRUE"/><V_2 Type="uint8_t" Count="3" IfDef="TRUE"/></ParamS>
      <Hidden Type="Hidden"><X Type="uint8_t" IfDef="TRUE"/></Hidden>
      <Param Type="Param" IfDef="TRUE"><A Type="Mode" IfDef="TRUE"/><S Type="ParamS" IfDef="TRUE"/></Param>)",
      R"(<Mode Type="" IfDef="TRUE"><Off Type="enum" IfDef="TRUE" Comment="a" Desc_A="b"/><On Type="enum" DValue="5" IfDef="TRUE" Comment="a"/></Mode>)");
  std::string xml = ReadBytes(Temp.Path / "Dev.xml");
  // The 11 is the length of "<Versions/>", which is swapped for a section with two entries: one
  // with a value, one with a condition but no value. A third name the generator looks for,
  // VERINFO_PSTDATA_VERSION, is left out on purpose of the last conditions check.
  xml.replace(
      xml.find("<Versions/>"), 11,
      R"(<Versions><VERINFO_DATA_VERSION DValue="3" IfDef="TRUE" Comment="data"/><VERINFO_NVDATA_VERSION IfDef="X"/></Versions>)");
  WriteRaw(xml);
  CXmlGenerate& generator = Load();
  generator.GenerateEnumTypes();
  generator.GenerateConditions();
  generator.GenerateTypes();
  const std::string enums = File("XmlEnumTypes.h");
  // _Mode numbers the members by position, so Off is 0, On is 1 and the maximum is 2, while D_Mode
  // holds their values, so DOff is 0 and DOn is 5. The comment joins Comment and Desc_A with a
  // comma, which remains when there is no description, as for On.
  EXPECT_NE(enums.find("enum _Mode{\n\tOff,\t//a, b\n\tOn,\t//a, \n\t_Mode_max\t//Enum type "
                       "maximum\n};\n\ntypedef enum8_t Mode;\n"
                       "#define Mode_max _Mode_max\t//Enum type maximum\n#define sniMode sniOff\t//Base enum "
                       "type string index\n"
                       "\nenum D_Mode{\n\tDOff,\t\t//a, b\n\tDOn = 5,\t//a, \n"),
            std::string::npos)
      << enums;
  // The array maps a position to its value: with Mode_max at 2 it has two elements, and cMode[On]
  // is DOn, which is 5.
  EXPECT_NE(enums.find("typedef enum8_t tMode[Mode_max];\t//Enum type value array type\n"
                       "extern const tMode cMode PCONST;\t//Enum type value array constants\n"),
            std::string::npos);
  EXPECT_NE(File("XmlEnumTypes.c")
                .find("const tMode cMode PCONST = {\t//Enum type value array constants\n\tDOff,\t//a, b\n"
                      "\tDOn\t//a, \n};"),
            std::string::npos);

  // An entry without a DValue becomes a macro with an empty body, and an IfDef other than TRUE
  // wraps the line and indents it by one space.
  EXPECT_NE(File("XmlConditions.h")
                .find("#define VERINFO_DATA_VERSION\t3\t//data\n#ifdef X\n #define "
                      "VERINFO_NVDATA_VERSION\t//\n#endif // X\n"),
            std::string::npos);
  const std::string conditions = File("XmlConditions.c");
  EXPECT_NE(conditions.find("\nconst uint8_t constVERINFO_DATA_VERSION PCONST = VERINFO_DATA_VERSION;\n"),
            std::string::npos);
  EXPECT_NE(conditions.find("#ifdef X\n const uint8_t constVERINFO_NVDATA_VERSION PCONST = "
                            "VERINFO_NVDATA_VERSION;\n#endif // X\n"),
            std::string::npos);
  // A missing version entry leaves a comment in the source where its constant would be.
  EXPECT_NE(conditions.find("//VERINFO_PSTDATA_VERSION constant isn't defined\n"), std::string::npos);

  const std::string types = File("XmlTypes.h");
  // All structures are declared ahead of their definitions, in the order of the Automatic section,
  // and the hidden one keeps its place as a comment.
  EXPECT_NE(types.find("struct _tParamS;\n// struct _tHidden;\nstruct _tParam;\n"), std::string::npos)
      << types;
  // The three elements V_0 to V_2 with Count 3 collapse into one array member.
  EXPECT_NE(types.find("typedef struct _tParamS{\n\tuint8_t V[3];\n} tParamS;\n"), std::string::npos);
  EXPECT_NE(types.find("// typedef struct _tHidden{\n// \tuint8_t X;\n// } tHidden;\n"), std::string::npos);
}

TEST_F(CGenerate, DescriptorsCanTablesAndStringIndex) {
  // A and B agree in the attributes that describe their data and differ in access and CAN coding.
  // G nests an array within an array, both along index 0, and H is an array with no index at all,
  // so the index descriptors must be refused while the other operations still succeed.
  Write(
      R"(<A Type="uint8_t" CommType="VT_U8" Incr="1" Scale="1" Precision="0" CanCode="5" CanType="1" IfDef="TRUE"/>
    <B Type="uint8_t" CommType="VT_U8" Incr="1" Scale="1" Precision="0" Access="2" ReadOnly="TRUE" Valid="true" IfDef="TRUE"/>
    <G_0 Type="ParamG" Count="2" Index="0" IfDef="TRUE"><C_0 Type="uint8_t" Count="3" Index="0" CanCode="6" IfDef="OPT_X"/>
      <C_1 Type="uint8_t" Count="3" Index="0" CanCode="6" IfDef="OPT_X"/><C_2 Type="uint8_t" Count="3" Index="0" CanCode="6" IfDef="OPT_X"/></G_0>
    <G_1 Type="ParamG" Count="2" Index="0" IfDef="TRUE"><C_0 Type="uint8_t" Count="3" Index="0" CanCode="6" IfDef="OPT_X"/>
      <C_1 Type="uint8_t" Count="3" Index="0" CanCode="6" IfDef="OPT_X"/><C_2 Type="uint8_t" Count="3" Index="0" CanCode="6" IfDef="OPT_X"/></G_1>
    <H_0 Type="ParamG" Count="2" IfDef="TRUE"><D Type="uint8_t" IfDef="TRUE"/></H_0>
    <H_1 Type="ParamG" Count="2" IfDef="TRUE"><D Type="uint8_t" IfDef="TRUE"/></H_1>)",
      "", "", R"(<Strings><S1 IfDef="TRUE"/><S2 IfDef="TRUE"/></Strings>)");
  CXmlGenerate& generator = Load();
  generator.GenerateDataDesc();
  generator.GenerateIndexDesc();
  generator.GenerateParamDesc();
  generator.GenerateCanIndex();
  generator.GenerateStringIndex();
  // Parameters with the same data share one descriptor. The four parameters need two: B differs
  // from A in Access, ReadOnly, Valid and the CAN attributes, which do not count here, and H.D has
  // the same data as G.C.
  EXPECT_NE(File("XmlDataDesc.h").find("\tdiParamA,\n\tdiParamGC,\n\tdiDataDesc_max\n};"), std::string::npos)
      << File("XmlDataDesc.h");
  // A parameter without a descriptor of its own gets its name as an alias, so the descriptor table
  // can refer to diParamB like to any other.
  EXPECT_NE(File("XmlDataDesc.h").find("#define diParamB diParamA\n#define diParamHD diParamGC\n"),
            std::string::npos);
  // Two arrays along one index, and one along none: no index descriptor.
  EXPECT_TRUE(
      Said("Failure root.Parameters.Param.G_0 is an array along Index 0, as is an array inside it, "
           "while a parameter has one array per index; no file is written."));
  EXPECT_FALSE(Has("XmlIndexDesc.h"));
  EXPECT_FALSE(Has("XmlIndexDesc.c"));
  const std::string desc = File("XmlParamDesc.c");
  // Access "2" gives ACCESS2, and ReadOnly and Valid each add a flag whatever the letter case of
  // their TRUE. A has no Access and so falls back to ACCESS0, checked below.
  EXPECT_NE(
      desc.find(
          "\t{/*Option*/ ACCESS2 | POPT_READONLY | POPT_VALID,\n\t\t/*Offset*/ "
          "(dataoffset_t)((uint8_t*)&gParam.B - "
          "(uint8_t*)&gParam),\n\t\t/*IData*/ diParamB,\n\t\t/*IIndex*/ iiParamB,\n\t\t/*IDest*/ sniParamB,\n"
          "\t\t/*IUnit*/ snuParamB},\n"),
      std::string::npos)
      << desc;
  EXPECT_NE(desc.find("{/*Option*/ ACCESS0,"), std::string::npos);
  const std::string can = File("XmlCanIndex.h");
  // Only parameters with a CanCode are numbered, so B and H.D are skipped and G.C follows A as 1.
  // G.C is a single entry although it stands for 2 * 3 values, as the bracket in its comment
  // tells.
  EXPECT_NE(can.find("\tciParamA,\t//<0> \n#ifdef OPT_X\n\tciParamGC,\t//[2 * 3] <1> \n#endif // "
                     "OPT_X\n\tciCanIndex_max\t\t//<2> "
                     "CanIndex type maximum\n"),
            std::string::npos)
      << can;
  // The second enum carries the CanCode itself: position 0 in the index, code 5 here.
  EXPECT_NE(can.find("\tDciParamA = 5,\t//<0> \n"), std::string::npos);
  EXPECT_NE(
      File("XmlCanIndex.c")
          .find("\tDciParamA,\t//<0> \n#ifdef OPT_X\n\tDciParamGC,\t//[2 * 3] <1> \n#endif // OPT_X\n};"),
      std::string::npos);
  // 1 language name + 4 units + 4 descriptions + 2 strings.
  EXPECT_NE(File("XmlStringIndex.h")
                .find("\tsniS2,\t//<10>  \n\tsniStringIndex_max\t//<11>  StringIndex type maximum\n};"),
            std::string::npos)
      << File("XmlStringIndex.h");
}

// The index descriptor of a parameter takes one array per index, 0 to 2:
// an array along no index, or along one an inner array takes, has no entry.
TEST_F(CGenerate, IndexDescriptorsTakeOneArrayPerIndex) {
  struct CCase {
    const char* Index;  // of the outer array H
    const char* Said;   // null when accepted
  };
  const CCase cases[] = {
      {"1", nullptr},
      {"0",
       "Failure root.Parameters.Param.H_0 is an array along Index 0, as is an array inside it, while a "
       "parameter has one array per index; no file is written."},
      {"3",
       "Failure root.Parameters.Param.H_0 has Count \"2\" and Index \"3\", which is neither 0, 1 nor 2; no "
       "file is written."},
      {"",
       "Failure root.Parameters.Param.H_0 has Count \"2\" and Index \"\", which is neither 0, 1 nor 2; no "
       "file is written."},
  };
  // The inner array D always lies along index 0, so the outer index alone decides: 1 is free, 0 is
  // taken by D, 3 is out of range and an empty one is no index.
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.Index);
    std::string tree;
    // Count is 2, so the tree needs both H_0 and H_1, each with its own two elements of D.
    for (int h = 0; h < 2; h++) {
      tree +=
          "<H_" + std::to_string(h) + R"( Type="ParamH" Count="2" Index=")" + c.Index + R"(" IfDef="TRUE">)" +
          R"(<D_0 Type="uint8_t" Count="2" Index="0" IfDef="TRUE"/><D_1 Type="uint8_t" Count="2" Index="0" IfDef="TRUE"/>)" +
          "</H_" + std::to_string(h) + ">";
    }
    Write(tree);
    // The first case is accepted and leaves this file behind; without the removal the refused
    // cases would find it and fail.
    std::filesystem::remove(Temp.Path / "XmlIndexDesc.c");
    Load().GenerateIndexDesc();
    EXPECT_EQ(Has("XmlIndexDesc.c"), c.Said == nullptr);
    // Comparing the complete list also shows that the refusal is said once, for H_0, though H_1
    // has the same attributes.
    std::vector<std::string> said{"Generating index descriptors..."};
    if (c.Said != nullptr) {
      said.emplace_back(c.Said);
    }
    EXPECT_EQ(Lines, said);
  }
}

// What a generator cannot write C for refuses the run, naming the place:
// no file is written, so no mark of the gap ever stands in one.
TEST_F(CGenerate, WhatNoGeneratorCanWriteRefusesTheRun) {
  // A parameter that has all a full generation needs. The cases add one gap to it or take one
  // value away, so the expected refusal has a single cause.
  const std::string a = R"(<A Type="uint8_t" Min="0" Max="9" Default="1" IfDef="TRUE"/>)";
  const std::string root = RootType(a);
  // The common end of the refusals below; it follows directly on the words that name the place.
  const std::string minimizedHint =
      "; no file is written. A description stored minimized by -omin1 or -omin2 generates after a "
      "normalization without them.";
  struct CCase {
    const char* Name;
    std::string Params;
    std::string Automatic;
    std::string Said;  // the refusal; empty when accepted
  };
  // The second case marks the border between empty and missing: Min="" on a string is a value and
  // is accepted, while an absent Min, Max or Default is refused. Where a case adds a parameter,
  // RootType gets that parameter too, so that the root's type still has a member for it.
  const CCase cases[] = {
      {"whole", a, root, ""},
      {"an empty string value", a + R"(<T Type="string_t" Min="" Max="" Default="" IfDef="TRUE"/>)",
       RootType(a + R"(<T Type="string_t" IfDef="TRUE"/>)"), ""},
      {"a root type no definition names", a, R"(<Other Type="Other" IfDef="TRUE"/>)",
       "Failure root.Parameters.Param has Type \"Param\", which names no definition" + minimizedHint},
      {"a member type no definition names", a,
       root + R"(<ParamS Type="ParamS" IfDef="TRUE"><V Type="Missing" IfDef="TRUE"/></ParamS>)",
       "Failure root.Definitions.Automatic.ParamS.V has Type \"Missing\", which names no definition" +
           minimizedHint},
      {"a definition without a Type", a, root + R"(<Hidden IfDef="TRUE"><X Type="uint8_t"/></Hidden>)",
       "Failure root.Definitions.Automatic.Hidden has no Type" + minimizedHint},
      {"an integer without a minimum", R"(<A Type="uint8_t" Max="9" Default="1" IfDef="TRUE"/>)", root,
       "Failure root.Parameters.Param.A has no Min value" + minimizedHint},
      {"a float without a default", a + R"(<F Type="float" Min="0" Max="1.5" IfDef="TRUE"/>)",
       RootType(a + R"(<F Type="float" IfDef="TRUE"/>)"),
       "Failure root.Parameters.Param.F has no Default value" + minimizedHint},
      {"a CAN parameter without a type", a + R"(<U Min="0" Max="1" Default="0" CanCode="1" IfDef="TRUE"/>)",
       RootType(a + R"(<U IfDef="TRUE"/>)"), "Failure root.Parameters.Param.U has no Type" + minimizedHint},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears the results of the previous case. The prefix spares Dev.xml and Tablor.xml, which the
    // next load needs.
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path)) {
      if (entry.path().filename().string().starts_with("Xml")) {
        std::filesystem::remove(entry.path());
      }
    }
    Write(c.Params, c.Automatic);
    const bool generated = Load().Generate(CXmlGenerate::CSelection::All());
    EXPECT_EQ(generated, c.Said.empty());
    // The refusal, among those of the other operations meeting the place
    // (a CAN parameter's type is also its member's in the root's type).
    const auto failure = std::find_if(Lines.begin(), Lines.end(),
                                      [](const std::string& line) { return line.starts_with("Failure"); });
    // Comparing the message with "" instead of checking for the end of Lines makes a failing run
    // print the unexpected refusal.
    if (c.Said.empty()) {
      EXPECT_EQ(failure != Lines.end() ? *failure : "", "");
    } else {
      EXPECT_TRUE(Said(c.Said)) << ::testing::PrintToString(Lines);
    }
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path)) {
      files += entry.path().filename().string().starts_with("Xml") ? 1 : 0;
    }
    // The run is all or nothing: a refusal met by one operation must keep the files of the others
    // from being written as well.
    EXPECT_EQ(files == 0, !c.Said.empty()) << files;
  }
}

TEST_F(CGenerate, ValueLiterals) {
  // FormatValue does not depend on the parameters, so an empty tree is enough to get a loaded
  // generator.
  Write("");
  CXmlGenerate& generator = Load();
  struct CCase {
    XStringView Value;
    XStringView Type;
    XStringView Expected;
  };
  // True and false become the C constants in any of the letter cases tried, even for an integer
  // type. A float gets an f only if it has a point or an exponent and no f yet: "0.5" becomes
  // 0.5f, but "2" stays, since 2f is not valid C. Text that is no number, such as "1.5x", passes
  // unchanged. An empty integer gives a visible mark, an empty time32_t nothing.
  const CCase cases[] = {
      {u"True", u"bool_t", u"TRUE"},
      {u"false", u"uint8_t", u"FALSE"},
      {u"0.5", u"float", u"0.5f"},
      {u"0.5f", u"float", u"0.5f"},
      {u"2", u"float", u"2"},
      {u"1e3", u"float", u"1e3f"},
      {u"-1e36", u"float", u"-1e36f"},
      {u"1.5x", u"float", u"1.5x"},
      {u"", u"uint8_t", u"??? empty value "},
      {u"7", u"uint8_t", u"7"},
      {u"ModeOn", u"enum8_t", u"ModeOn"},
      {u"", u"time32_t", u""},
      {u"abc", u"string_t", u"_T(\"abc\")"},
      {u"x", u"char8_t", u"'x'"},
      {u"x", u"char_t", u"_T('x')"},
  };
  for (const CCase& c : cases) {
    EXPECT_EQ(generator.FormatValue(c.Value, c.Type), c.Expected) << U8(c.Value) << " " << U8(c.Type);
  }
}

TEST_F(CGenerate, InitializerMirrorsTheTree) {
  Write(
      R"(<A Type="uint8_t" Min="0" IfDef="TRUE"/><B Type="ParamB" IfDef="TRUE"><C Type="float" Min="1.5" IfDef="TRUE"/></B>
    <D_0 Type="uint16_t" Count="2" Min="5" IfDef="TRUE"/><D_1 Type="uint16_t" Count="2" Min="7" IfDef="TRUE"/>)",
      R"(<ParamB Type="ParamB" IfDef="TRUE"><C Type="float" IfDef="TRUE"/></ParamB>
    <Param Type="Param" IfDef="TRUE"><A Type="uint8_t" IfDef="TRUE"/><B Type="ParamB" IfDef="TRUE"/><D_0 Type="uint16_t" Count="2" IfDef="TRUE"/><D_1 Type="uint16_t" Count="2" IfDef="TRUE"/></Param>)");
  Load().GenerateConstants();
  // The braces follow the nesting: A stands alone, B opens a brace for its member C, and the array
  // D collects the Min of each element, 5 from D_0 and 7 from D_1. An initializer is matched by
  // position, so this order must be that of the members in the structure.
  EXPECT_NE(File("XmlConstMin.c")
                .find("const tParam cminParam PCONST = {/*Param*/ /*A*/ 0, \n\t{/*B*/ /*C*/ 1.5f}, "
                      "\n\t{/*D[2]*/ 5, 7}\n};\nconst struct _tParam *ptrcminParam = &cminParam;\t//"
                      "Pointer to constant struct cminParam\n"),
            std::string::npos)
      << File("XmlConstMin.c");
}

TEST_F(CGenerate, InitializerSkipsElementsPastTheCount) {
  // D_2 was kept when the Count was lowered to 2; the array has no room for it.
  // Whether the root's type has a member for it or not, it is in no table.
  const std::string params =
      R"(<A Type="uint8_t" Min="0" IfDef="TRUE"/><D_0 Type="uint16_t" Count="2" Min="5" IfDef="TRUE"/>
    <D_1 Type="uint16_t" Count="2" Min="7" IfDef="TRUE"/>)";
  // Its suffix 2 is not below the Count of 2, so it lies past the end of D[2].
  const std::string d2 = R"(<D_2 Type="uint16_t" Count="2" Min="9" IfDef="TRUE"/>)";
  for (const std::string& type : {RootType(params + d2), RootType(params)}) {
    SCOPED_TRACE(type);
    Write(params + d2, type);
    Load().GenerateConstants();
    // Leaving the element out must also be silent: no message may speak of a member, whether the
    // type knows D_2 or not.
    EXPECT_TRUE(std::none_of(Lines.begin(), Lines.end(), [](const std::string& line) {
      return line.find("member") != std::string::npos;
    })) << ::testing::PrintToString(Lines);
    // The 9 of D_2 is absent; a third value in the braces would be one initializer too many for
    // the array.
    EXPECT_NE(File("XmlConstMin.c")
                  .find("const tParam cminParam PCONST = {/*Param*/ /*A*/ 0, \n\t{/*D[2]*/ 5, 7}\n};"),
              std::string::npos)
        << File("XmlConstMin.c");
  }
}

TEST_F(CGenerate, CanRowsCarryTheirSeparatorInsideTheirConditions) {
  // The first CAN-coded parameter of the table and of a structure is
  // conditional: no separator may stand before a row that can vanish.
  const std::string params =
      R"(<A Type="uint8_t" Min="1" CanCode="1" IfDef="OPT_X"/><B Type="uint8_t" Min="2" CanCode="2" IfDef="TRUE"/>
    <G Type="ParamG" IfDef="TRUE"><C Type="uint8_t" Min="3" CanCode="3" IfDef="OPT_Y"/><D Type="uint8_t" Min="4" CanCode="4" IfDef="TRUE"/></G>)";
  // The definition comes from the same parameters, with the conditions on A and on G.C.
  Write(params, RootType(params));
  Load().GenerateCanConstants();
  // The comma stands between #ifdef and #endif, so it vanishes with its row. With neither option
  // defined, what is left is "2," and "4", a valid list; the last row has no comma. A comma
  // written ahead of the next row would leave one at the start of the list when A is compiled out.
  EXPECT_NE(
      File("XmlCanConstMin.c")
          .find("PCONST = {\n#ifdef OPT_X\n#ifdef OPT_X\n\t/*ParamA*/ 1,\n#endif // OPT_X\n#endif // OPT_X\n"
                "\t/*ParamB*/ 2,\n#ifdef OPT_Y\n#ifdef OPT_Y\n\t/*ParamGC*/ 3,\n#endif // OPT_Y\n"
                "#endif // OPT_Y\n\t/*ParamGD*/ 4\n};"),
      std::string::npos)
      << File("XmlCanConstMin.c");
}

TEST_F(CGenerate, CompiledOutCodedParametersKeepTheirPlaces) {
  // B between coded parameters, a conditional group holding a coded C, an
  // uncoded D and a coded E under a second condition, then F.
  Write(
      R"(<A Type="uint8_t" CommCode="0" IfDef="TRUE"/><B Type="uint8_t" CommCode="1" IfDef="OPT_X"/>)"
      R"(<G Type="ParamG" IfDef="OPT_Y"><C Type="uint8_t" CommCode="2" IfDef="TRUE"/><D Type="uint8_t" IfDef="TRUE"/>)"
      R"(<E Type="uint8_t" CommCode="4" IfDef="OPT_Z"/></G><F Type="uint8_t" CommCode="5" IfDef="TRUE"/>)");
  // One generator writes both files, whose rows must agree: a parameter's number in the index is
  // its row in the descriptor table.
  CXmlGenerate& generator = Load();
  generator.GenerateParamIndex();
  generator.GenerateParamDesc();
  EXPECT_FALSE(std::any_of(Lines.begin(), Lines.end(), [](const std::string& line) {
    return line.starts_with("Failure");
  }));
  // Without OPT_X, piParamB_absent takes number 1, so piParamGC is 2 either way. The #else of the
  // group lists its coded parameters C and E and not the uncoded D. E appears in two places, since
  // it can be missing through OPT_Z alone or together with the whole group.
  EXPECT_NE(File("XmlParamIndex.h")
                .find("enum _ParamIndex {\n\tpiParamA,\t//<0> \n#ifdef OPT_X\n\tpiParamB,\t//<1> \n#else\n"
                      "\tpiParamB_absent,\t//<1> compiled out\n#endif // OPT_X\n#ifdef OPT_Y\n"
                      "\tpiParamGC,\t//<2> \n\tpiParamGD,\t//<3> \n#ifdef OPT_Z\n\tpiParamGE,\t//<4> \n#else\n"
                      "\tpiParamGE_absent,\t//<4> compiled out\n#endif // OPT_Z\n#else\n"
                      "\tpiParamGC_absent,\t//<2> compiled out\n\tpiParamGE_absent,\t//<4> compiled out\n"
                      "#endif // OPT_Y\n\tpiParamF,\t//<5> \n\tpiParamIndex_max\t\t//<6> ParamIndex type maximum\n"),
            std::string::npos)
      << File("XmlParamIndex.h");
  const std::string desc = File("XmlParamDesc.c");
  // A compiled-in entry is written as without the condition.
  EXPECT_NE(desc.find("#ifdef OPT_X\n\t{/*Option*/ ACCESS0,\n\t\t/*Offset*/ (dataoffset_t)((uint8_t*)&gParam.B - "
                      "(uint8_t*)&gParam),\n\t\t/*IData*/ diParamB,\n\t\t/*IIndex*/ iiParamB,\n\t\t/*IDest*/ "
                      "sniParamB,\n\t\t/*IUnit*/ snuParamB},\n#else\n\tPARAM_DESC_ABSENT,\t//ParamB compiled out\n"
                      "#endif // OPT_X\n"),
            std::string::npos)
      << desc;
  // With OPT_Y defined and OPT_Z not, the inner #else supplies the row for E. Without OPT_Y the
  // outer #else supplies those for C and E, whatever OPT_Z is. So both files take the same
  // branches and keep the same number of rows.
  EXPECT_NE(desc.find("/*IUnit*/ snuParamGE},\n#else\n\tPARAM_DESC_ABSENT,\t//ParamGE compiled out\n#endif // OPT_Z\n"
                      "#else\n\tPARAM_DESC_ABSENT,\t//ParamGC compiled out\n\tPARAM_DESC_ABSENT,\t//ParamGE compiled "
                      "out\n#endif // OPT_Y\n"),
            std::string::npos)
      << desc;

  // Without a CommCode nothing addresses a parameter by number, and the
  // root's condition has no numbers after it: no #else.
  for (
      const char* tree :
      {R"(<B Type="uint8_t" IfDef="OPT_X"/><C Type="uint8_t" CommCode="1" IfDef="TRUE"/>)",
       R"(<G Type="ParamG" IfDef="OPT_X"><B Type="uint8_t" IfDef="TRUE"/></G><C Type="uint8_t" IfDef="TRUE"/>)"}) {
    // In the first tree the conditional B has no code though C after it has one; in the second no
    // parameter has a code.
    SCOPED_TRACE(tree);
    Write(tree);
    CXmlGenerate& again = Load();
    again.GenerateParamIndex();
    again.GenerateParamDesc();
    EXPECT_EQ(File("XmlParamIndex.h").find("#else"), std::string::npos) << File("XmlParamIndex.h");
    EXPECT_EQ(File("XmlParamDesc.c").find("#else"), std::string::npos) << File("XmlParamDesc.c");
  }
  // Written as a whole document because Write fixes the root's IfDef to TRUE, and here the
  // condition must be on the root itself.
  WriteRaw(R"(<?xml version="1.0"?><root><Conditions/><Definitions><Implicit>)" + std::string(gImplicit) +
           R"(</Implicit><Manual/><Enum/><Automatic/></Definitions><Parameters><Param Type="Param" IfDef="OPT_P">)"
           R"(<A Type="uint8_t" CommCode="0" IfDef="TRUE"/></Param></Parameters><Strings/></root>)");
  Load().GenerateParamDesc();
  EXPECT_EQ(File("XmlParamDesc.c").find("#else"), std::string::npos) << File("XmlParamDesc.c");
}

TEST_F(CGenerate, SourceNamesChangeOnlyTheTrailingHeaderExtension) {
  // The folder name contains ".h" too. Replacing the first ".h" found in the path, and not the one
  // at its end, would send the source to another folder.
  std::filesystem::create_directories(Temp.Path / "lib.hdr");
  // Set before Write, which then finds a pattern file and does not copy the example over it.
  SetKey(u"FileParamIndex", u"lib.hdr/XmlParamIndex.h");
  Write(R"(<A Type="uint8_t" IfDef="TRUE"/>)");
  Load().GenerateParamIndex();
  EXPECT_TRUE(Has("lib.hdr/XmlParamIndex.h"));
  EXPECT_TRUE(Has("lib.hdr/XmlParamIndex.c"));

  // A key without ".h" would put the source over the header: refused.
  for (XStringView key : {u"FileParamIndex", u"FileStrings", u"FileStringTable"}) {
    SCOPED_TRACE(U8(key));
    SetKey(key, u"XmlNoExtension");
    // Loading again is what brings the changed key into effect; the description on disk is still
    // the one from above.
    CXmlGenerate& generator = Load();
    generator.GenerateParamIndex();
    generator.GenerateStrings();
    generator.GenerateStringTable();
    // All three operations run in each round, and the message must name the key that was changed.
    EXPECT_TRUE(Said("Failure " + U8(key) +
                     " \"XmlNoExtension\" isn't a header name ending in \".h\"; its files "
                     "aren't written."));
    EXPECT_FALSE(Has("XmlNoExtension"));
    SetKey(key, key == u"FileParamIndex" ? u"XmlParamIndex.h"
                : key == u"FileStrings"  ? u"XmlStrings.h"
                                         : u"XmlStringTable.h");
  }
}

TEST_F(CGenerate, KeysLeadingOutOfTheFolderAreReported) {
  SetKey(u"FileTypes", u"../XmlTypesOutside.h");
  Write("");
  Load().GenerateTypes();
  EXPECT_TRUE(
      Said("Warning, FileTypes \"../XmlTypesOutside.h\" leads out of the folder of the description file."))
      << ::testing::PrintToString(Lines);
  // The warning does not stop the file from being written outside, where the removal of the
  // temporary folder does not reach it.
  std::filesystem::remove(Temp.Path.parent_path() / "XmlTypesOutside.h");
}

TEST_F(CGenerate, ParameterCountIsLimitedByTheCode) {
  // The last accepted count and the first refused one. If MaxParameters is raised, these counts
  // and the message below must move with it, or both rounds are accepted and the refusal is no
  // longer tested.
  for (int count : {4096, 4097}) {
    SCOPED_TRACE(count);
    std::string params;
    for (int i = 0; i < count; i++) {
      params += "<P" + std::to_string(i) + " Type=\"uint8_t\" IfDef=\"TRUE\"/>";
    }
    Write(params);
    // The round with 4096 writes both headers; they must be gone before the round with 4097 can
    // show that nothing is written.
    std::filesystem::remove(Temp.Path / "XmlParamIndex.h");
    std::filesystem::remove(Temp.Path / "XmlParamDesc.h");
    CXmlGenerate& generator = Load();
    generator.GenerateParamIndex();
    generator.GenerateParamDesc();
    const bool accepted = count <= CXmlGenerate::MaxParameters;
    EXPECT_EQ(Has("XmlParamIndex.h"), accepted);
    EXPECT_EQ(Has("XmlParamDesc.h"), accepted);
    EXPECT_EQ(
        Said("Failure the description has 4097 parameters; a parameter code numbers at most 4096; no file is "
             "written."),
        !accepted);
  }
}

TEST_F(CGenerate, IndexCountsAreLimitedByTheCode) {
  struct CCase {
    int Index;
    int Count;
    bool Accepted;
  };
  // Each index has its own limit, 8, 64 and 1024 for the indices 0, 1 and 2, and is tried at the
  // limit and one above it.
  for (const CCase& c : {CCase{0, 8, true}, CCase{0, 9, false}, CCase{1, 64, true}, CCase{1, 65, false},
                         CCase{2, 1024, true}, CCase{2, 1025, false}}) {
    SCOPED_TRACE(std::to_string(c.Index) + " " + std::to_string(c.Count));
    const std::string attributes =
        "Type=\"uint8_t\" Count=\"N\" Index=\"" + std::to_string(c.Index) + "\" IfDef=\"TRUE\"";
    // The count goes through a condition name, as a description may give it.
    std::string elements;
    for (int i = 0; i < c.Count; i++) {
      elements += "<V_" + std::to_string(i) + " " + attributes + "/>";
    }
    Write(elements, "", "", "<Strings/>");
    std::string xml = ReadBytes(Temp.Path / "Dev.xml");
    const std::string manual = "<Manual IfDef=\"TRUE\">";
    // Defines N with the count as its value inside the Manual conditions. The elements say
    // Count="N", so the limit has to be checked on the resolved number.
    xml.replace(xml.find(manual), manual.size(),
                manual + "<N DValue=\"" + std::to_string(c.Count) + "\" IfDef=\"TRUE\"/>");
    WriteRaw(xml);
    std::filesystem::remove(Temp.Path / "XmlIndexDesc.h");
    Load().GenerateIndexDesc();
    EXPECT_EQ(Has("XmlIndexDesc.h"), c.Accepted);
    // The progress message alone when accepted, and one refusal after it otherwise.
    EXPECT_EQ(Lines.size(), c.Accepted ? 1u : 2u);
  }
}

TEST_F(CGenerate, TwiceTheSameFilesWhateverTheTimeZoneOrLocale) {
  // The values have a decimal point and an exponent, which a locale with a decimal comma could
  // alter on reading or printing, and the description has letters outside ASCII.
  Write(R"(<A Type="float" Min="0.5" Max="1e3" Default="2.5" Desc_A="Größe" IfDef="TRUE"/>)",
        R"(<Param Type="Param" IfDef="TRUE"><A Type="float" IfDef="TRUE"/></Param>)");
  Load().Generate(CXmlGenerate::CSelection::All());
  std::map<std::string, std::string> first;
  for (const auto& entry : std::filesystem::directory_iterator(Temp.Path)) {
    first[entry.path().filename().string()] = ReadBytes(entry.path());
  }
  // Copied into a string because a later setlocale call may overwrite the text the pointer refers
  // to.
  const std::string savedLocale = std::setlocale(LC_ALL, nullptr);
  const char* savedZone = std::getenv("TZ");
  // The text is copied before setenv can invalidate it. The pointer itself is used later just to
  // tell an unset variable from an empty one.
  const std::string zone = savedZone != nullptr ? savedZone : "";
  setenv("TZ", "Asia/Kathmandu", 1);
  tzset();
  // Takes the first locale installed here. The German and Czech ones write a decimal comma; the
  // last has a point and merely keeps the test going. If none is installed, the run still checks
  // the time zone.
  for (const char* locale : {"de_DE.UTF-8", "cs_CZ.UTF-8", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) != nullptr) {
      break;
    }
  }
  Load().Generate(CXmlGenerate::CSelection::All());
  // Locale and time zone belong to the whole process, so they are put back before the checks, for
  // the tests that run afterwards.
  std::setlocale(LC_ALL, savedLocale.c_str());
  if (savedZone != nullptr) {
    setenv("TZ", zone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  size_t compared = 0;
  for (const auto& [name, bytes] : first) {
    // Compared inside EXPECT_TRUE so that a difference prints the file's name and not two complete
    // files.
    EXPECT_TRUE(ReadBytes(Temp.Path / name) == bytes) << name;
    compared++;
  }
  // Guards against a first run that wrote next to nothing, which would make the loop above pass
  // without a meaningful comparison. The count includes the description and the pattern file.
  EXPECT_GT(compared, 40u);
}

// The generated files kept in memory: what a test or fuzzer sees.
class CMemoryOutput : public CXmLib::COutput {
 public:
  // Starts an entry that the following Store fills. Nothing can fail in memory, so the error text
  // is left as it is.
  bool Open(const std::filesystem::path& path, std::string&) override {
    Files.emplace_back(path, std::string());
    return true;
  }
  // Belongs to the latest Open and needs one before it, since it writes to the last entry. The
  // content replaces what the entry held and is not appended.
  bool Store(std::string_view content, std::string&) override {
    Files.back().second = content;
    return true;
  }
  // A list and not a map, so the order of the files is kept and a path opened twice shows up as
  // two entries, which the count in the test below would reveal.
  std::vector<std::pair<std::filesystem::path, std::string>> Files;
};

TEST(GenerateOutput, FilesKeptInMemoryHoldTheBytesWrittenToDisk) {
  // The example has texts in four languages and two code pages.
  CTempFolder temp;
  for (const char* name : {"Lumetra.xml", "Tablor.xml"}) {
    std::filesystem::copy_file(ExampleFolder() / name, temp.Path / name);
  }
  std::vector<std::string> toDisk;
  CXmlGenerate files(std::make_unique<CRecordingWriter>(toDisk));
  files.Load(temp.Path / "Lumetra.xml");
  files.Generate(CXmlGenerate::CSelection::All());

  std::vector<std::string> toMemory;
  CMemoryOutput memory;
  CXmlGenerate inMemory(std::make_unique<CRecordingWriter>(toMemory));
  // The generator gets a bare pointer, so memory is declared before it and outlives it. Without
  // this call the second run would write to disk as the first does.
  inMemory.SetOutput(&memory);
  inMemory.Load(temp.Path / "Lumetra.xml");
  inMemory.Generate(CXmlGenerate::CSelection::All());

  // Where the output goes must not show in the messages, neither in their text nor in their order.
  EXPECT_EQ(toMemory, toDisk);
  size_t onDisk = 0;
  for (const auto& entry : std::filesystem::directory_iterator(temp.Path)) {
    onDisk += entry.path().filename().string().starts_with("Xml") ? 1 : 0;
  }
  // Together with the loop below this rules out a file that exists on one side only.
  EXPECT_EQ(memory.Files.size(), onDisk);
  for (const auto& [path, content] : memory.Files) {
    SCOPED_TRACE(path.string());
    // The path kept in memory is the one the file has on disk, so it can be read back directly and
    // compared byte for byte, code pages included.
    EXPECT_EQ(content, ReadBytes(path));
  }
}

}  // namespace
