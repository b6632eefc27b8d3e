// Whole normaliser runs: pass order, the canonical form, idempotence, the
// example description, backups and failed writes.
#include "normalize_test.h"

using namespace tablortest;

namespace {

using NormalizeRun = CNormalizeFixture;
using Options = CXmlNormalize::COptions;

// Input that is short of the canonical form on purpose: the texts name no language, Param, Sensor
// and Limits have no Type, Gain is a single element with Count 3, and the codes 9 and 44 leave
// gaps. The tests below rely on these details, so a change here changes their expected names and
// codes: Gain gives Gain_0 to Gain_2, and Last's 44 becomes 5.
const char* const gRawBody = R"(<Param>
  <Mode Type="eMode" Desc="mode"/>
  <Sensor>
    <Gain Type="float" Count="3" Default="1" Desc="gain" Unit="V" CommCode="9"/>
    <Limits><Lo Type="uint8_t" CommCode=""/></Limits>
  </Sensor>
  <Pairs Type="Pair" Count="2"/>
  <Last Type="uint8_t" Desc="last" CommCode="44"/>
</Param>)";
// The text on B is there to provoke the "dropped" warning that the first test looks for.
const char* const gRawManual = R"(<Pair><A Type="uint8_t"/><B Type="float" Desc="b"/></Pair>)";
const char* const gRawEnums = R"(<eMode><Off Desc="off"/><On Desc="on"/></eMode>)";

TEST_F(NormalizeRun, RawDescriptionGetsTheFormTheGeneratorsExpect)
{
  Load(DescriptionWith(gRawBody, gRawManual, gRawEnums));
  ASSERT_TRUE(Model->Normalize(Options{.Comm = true}));

  // Every parameter carries its type's attribute set with a text per language.
  const CXNode* gain = Node("Parameters.Param.Sensor.Gain_2");
  ASSERT_NE(gain, nullptr);
  // The expected names come from the model's own float definition after the run, so parameter and
  // definition have to agree in order as well as in content. The next check pins the beginning of
  // that list literally, since two equally wrong lists would agree too.
  EXPECT_EQ(AttrNames(gain), AttrNames(Model->DefinitionsImplicit->FindChild(u"float")));
  // 40 characters reach up to "CommTyp", one letter short of CommType, which is enough to fix the
  // order of the per-language texts.
  EXPECT_EQ(AttrNames(gain).substr(0, 40), "Type Desc_A Desc_C Unit_A Unit_C CommTyp");
  EXPECT_EQ(Attr("Parameters.Param.Sensor.Gain_2", "Desc_A"), "gain");
  EXPECT_EQ(Attr("Parameters.Param.Sensor.Gain_2", "Unit_A"), "V");
  EXPECT_EQ(Attr("Parameters.Param.Sensor.Gain_2", "Default"), "1");
  // An element with a Count is replaced, in its own place, by numbered copies counted from 0, so
  // Limits still follows the last Gain.
  EXPECT_EQ(ChildNames(Node("Parameters.Param.Sensor")), "Gain_0 Gain_1 Gain_2 Limits");
  EXPECT_EQ(ChildNames(Node("Parameters.Param")), "Mode Sensor Pairs_0 Pairs_1 Last");
  EXPECT_EQ(ChildNames(Node("Parameters.Param.Pairs_1")), "A B");
  // The pattern file's member template has no per-language texts, so a
  // member's description cannot be kept; that is said, not done silently.
  EXPECT_EQ(Attr("Parameters.Param.Pairs_1.B", "Desc_A"), "");
  EXPECT_TRUE(Said("Warning, attribute Desc_A=\"b\" of root.Definitions.Manual.Pair.B dropped")) << Joined();

  // A Type on every structure node, and their definitions generated.
  EXPECT_EQ(Attr("Parameters.Param", "Type"), "Param");
  // The generated name joins the element names from Param downwards: Param, Sensor and Limits give
  // ParamSensorLimits.
  EXPECT_EQ(Attr("Parameters.Param.Sensor", "Type"), "ParamSensor");
  EXPECT_EQ(Attr("Parameters.Param.Sensor.Limits", "Type"), "ParamSensorLimits");
  // Inner structures come before the ones that contain them, so each definition stands after those
  // it uses.
  EXPECT_EQ(ChildNames(Model->DefinitionsAutomatic), "ParamSensorLimits ParamSensor Param");
  EXPECT_EQ(Attr("Parameters.Param.Mode", "Max"), "eMode_max - 1");
  // A text without a language goes to the first one, A; the other language gets no copy of it.
  EXPECT_EQ(Attr("Definitions.Enum.eMode.On", "Desc_C"), "");
  EXPECT_EQ(Attr("Definitions.Enum.eMode.On", "Desc_A"), "on");

  // Codes numbered from 0 in document order; array elements share element 0's.
  const std::pair<const char*, const char*> codes[] = {
      {"Mode", "0"}, {"Sensor.Gain_0", "1"}, {"Sensor.Gain_2", "1"}, {"Sensor.Limits.Lo", "2"},
      {"Pairs_0.A", "3"}, {"Pairs_0.B", "4"}, {"Pairs_1.A", "3"}, {"Pairs_1.B", "4"}, {"Last", "5"}};
  // Mode takes 0, the Gain elements share 1, Lo takes 2, A and B of both Pairs take 3 and 4, and
  // Last follows with 5. An array therefore uses up as many codes as one of its elements needs,
  // whatever its Count.
  for (auto [path, code] : codes) {
    EXPECT_EQ(Attr(std::string("Parameters.Param.") + path, "CommCode"), code) << path;
  }
}

TEST_F(NormalizeRun, NormalizingTwiceGivesTheSameBytes)
{
  for (const Options& options : {Options{}, Options{.Comm = true, .Can = true}, Options{.InputMin = true}}) {
    // Starts each round from the raw text again; otherwise the second set of options would run on
    // the output of the first.
    Load(DescriptionWith(gRawBody, gRawManual, gRawEnums));
    ASSERT_TRUE(Model->Normalize(options));
    const std::string once = ReadBytes(Path);
    // Calls the model's own Load, because the fixture's Load would write the raw description over
    // the result that is to be normalised again.
    Model->Load(Path);
    ASSERT_TRUE(Model->Normalize(options));
    EXPECT_EQ(ReadBytes(Path), once);
  }
}

TEST_F(NormalizeRun, ExtraTextsOfStringsKeepEveryLanguage)
{
  std::string xml = DescriptionWith(R"(<Param><P Type="uint8_t"/></Param>)");
  // 10 is the length of "<Strings/>", so the empty element is replaced exactly.
  xml.replace(xml.find("<Strings/>"), 10,
              R"(<Strings><Hello Desc="hi" Desc_C="привет" Desc_B="gone" IfDef="TRUE"/><Empty/></Strings>)");
  Load(xml);
  ASSERT_TRUE(Model->Normalize(Options{}));
  // The text for the undefined language B disappears without a warning, unlike the member text in
  // the first test.
  EXPECT_FALSE(Said("dropped")) << Joined();
  EXPECT_EQ(Attr("Strings.Hello", "Desc_A"), "hi");
  EXPECT_EQ(Attr("Strings.Hello", "Desc_C"), "привет");
  EXPECT_EQ(Attr("Strings.Hello", "Desc_B"), ""); // language B is not defined
  // Empty was written without a condition; the run fills in TRUE.
  EXPECT_EQ(Attr("Strings.Empty", "IfDef"), "TRUE");

  const std::string once = ReadBytes(Path);
  Model->Load(Path);
  ASSERT_TRUE(Model->Normalize(Options{}));
  EXPECT_EQ(ReadBytes(Path), once);
  EXPECT_EQ(Attr("Strings.Hello", "Desc_C"), "привет");
}

TEST_F(NormalizeRun, PlainRunWritesTheStepMessagesInOrder)
{
  Load(DescriptionWith(gRawBody, gRawManual, gRawEnums));
  ASSERT_TRUE(Model->Normalize(Options{}));
  // The list is compared as a whole, so a missing, extra or moved message fails the test, and the
  // wording has to match letter for letter. The Implicit pass is listed twice: once before the
  // automatic types are taken off and once after.
  const std::vector<std::string> expected = {"Backup file creating.",
                                             "Conditions normalization...",
                                             "Definition.Implicit normalization...",
                                             "Parameters automatic type removing...",
                                             "Definition.Automatic deleting...",
                                             "Definition.Implicit normalization...",
                                             "Definitions.Implicit add languages ...",
                                             "Definitions.Enum language ...",
                                             "Definition.Enum normalization...",
                                             "Definitions.Manual array ...",
                                             "Definitions.Manual language ...",
                                             "Definition.Manual normalization...",
                                             "Parameters language ...",
                                             "Parameters normalization...",
                                             "Parameters array ...",
                                             "Strings add languages ...",
                                             "Strings normalization...",
                                             "Definitions.Automatic generating...",
                                             "Node 'rootDefinitionsManual' doesn't have atribute Type",
                                             "New XML file '" + Path.string() + "' successfully stored.",
                                             "Normalization proces complete."};
  std::vector<std::string> said;
  for (const auto& line : Lines) {
    // Warnings depend on the content of the description rather than on the order of the passes, so
    // they are left out of the comparison.
    if (!line.starts_with("Warning")) {
      said.push_back(line);
    }
  }
  EXPECT_EQ(said, expected);
  // The backup replaces the extension instead of adding to it: Device.xml gives Device.bak.
  EXPECT_TRUE(std::filesystem::exists(Folder.Path / "Device.bak"));
}

TEST_F(NormalizeRun, OutputMinimisationClearsCodesAndOmin2DropsAutomatic)
{
  Load(DescriptionWith(gRawBody, gRawManual, gRawEnums));
  // Comm asks for numbering in the same run, yet the code ends up empty: the minimisation wins
  // over the numbering.
  ASSERT_TRUE(Model->Normalize(Options{.Comm = true, .OutputMin1 = true}));
  EXPECT_EQ(Attr("Parameters.Param.Last", "CommCode"), "");
  EXPECT_NE(Node("Definitions.Automatic"), nullptr);

  // The run above has rewritten Device.xml, so the second option gets a fresh raw description.
  Load(DescriptionWith(gRawBody, gRawManual, gRawEnums));
  ASSERT_TRUE(Model->Normalize(Options{.OutputMin2 = true}));
  EXPECT_EQ(Node("Definitions.Automatic"), nullptr);
  // Only what differs from the type's defaults is left.
  EXPECT_EQ(AttrNames(Node("Parameters.Param.Last")), "Type Desc_A CommCode Default");
  // Of the three Gain elements the first one remains.
  EXPECT_EQ(ChildNames(Node("Parameters.Param.Sensor")), "Gain_0 Limits");
}

TEST_F(NormalizeRun, DescriptionWithoutParametersOrStrings)
{
  std::string xml = DescriptionWith("");
  // With an empty body the two elements stand side by side, 35 characters in all, and are cut out
  // together. The options then ask for numbering and minimisation with no parameters to work on.
  xml.replace(xml.find("<Parameters></Parameters><Strings/>"), 35, "");
  Load(xml);
  EXPECT_TRUE(Model->Normalize(Options{.Comm = true, .Can = true, .OutputMin2 = true}));
}

TEST_F(NormalizeRun, ExampleDescriptionIsAlreadyNormal)
{
  // The fixture's Load writes a text it is given, so Path and Model are set up by hand here to
  // keep the example's bytes as they are. The pattern file is copied next to the description, as
  // Load does.
  Path = Folder.Path / "Lumetra.xml";
  std::filesystem::copy_file(ExampleFolder() / "Lumetra.xml", Path);
  std::filesystem::copy_file(ExampleFolder() / "Tablor.xml", Folder.Path / "Tablor.xml");
  Model = std::make_unique<CXmlNormalize>(std::make_unique<CRecordingWriter>(Lines));
  Model->Load(Path);
  ASSERT_FALSE(Model->LoadFailed()) << Joined();
  ASSERT_TRUE(Model->Normalize(Options{}));
  // Compares bytes rather than nodes, so a change in spacing, attribute order or line ends counts
  // as well.
  EXPECT_EQ(ReadBytes(Path), ReadBytes(ExampleFolder() / "Lumetra.xml"));
  EXPECT_FALSE(Said("Warning")) << Joined();

  // Renumbering gives the stored codes again.
  Model->Load(Path);
  // The codes are numbered anew and a plain run follows, so the comparison at the end covers what
  // both runs wrote.
  ASSERT_TRUE(Model->Normalize(Options{.Comm = true}));
  Model->Load(Path);
  ASSERT_TRUE(Model->Normalize(Options{}));
  EXPECT_EQ(ReadBytes(Path), ReadBytes(ExampleFolder() / "Lumetra.xml"));
}

// The description's name has 253 + 2 = 255 characters, the usual limit for a file name. Replacing
// ".x" by ".bak" makes 257, so the description can be written but its backup cannot.
TEST_F(NormalizeRun, FailedBackupLeavesTheFileUntouched)
{
  // The backup's name would be longer than a file name may be.
  Load(DescriptionWith(gRawBody), std::string(253, 'd') + ".x");
  const std::string before = ReadBytes(Path);
  EXPECT_FALSE(Model->Normalize(Options{}));
  EXPECT_EQ(ReadBytes(Path), before);
  EXPECT_TRUE(Said("Failure backup of")) << Joined();
  // This message belongs to the first pass after the backup; its absence shows that the run
  // stopped before any pass.
  EXPECT_FALSE(Said("Conditions normalization...")) << Joined();
}

// 251 + 4 = 255 characters fit, and ".bak" is as long as ".xml", so the backup succeeds and the
// run gets as far as saving.
TEST_F(NormalizeRun, FailedSaveKeepsTheOriginalAndIsReported)
{
  // The backup name fits, the save's temporary file beside it does not.
  Load(DescriptionWith(gRawBody), std::string(251, 'd') + ".xml");
  const std::string before = ReadBytes(Path);
  EXPECT_FALSE(Model->Normalize(Options{}));
  EXPECT_EQ(ReadBytes(Path), before);
  EXPECT_FALSE(Said("successfully stored")) << Joined();
  EXPECT_TRUE(Said("could not be written")) << Joined();
  // The closing message appears even after a failed save, so callers have to go by the return
  // value and not by this line.
  EXPECT_TRUE(Said("Normalization proces complete.")) << Joined();
}

// Normalize needs a description loaded first and returns false without one. The null writer shows
// that this refusal does not depend on having somewhere to report to.
TEST_F(NormalizeRun, NothingLoadedNothingWritten)
{
  CXmlNormalize model(nullptr);
  EXPECT_FALSE(model.Normalize(Options{}));
}

} // namespace
