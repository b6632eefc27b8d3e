// Normaliser passes, each on a small description.
#include "normalize_test.h"

using namespace tablortest;

namespace {

using NormalizeLanguage = CNormalizeFixture;
using NormalizeArrays = CNormalizeFixture;
using NormalizeRemoval = CNormalizeFixture;
using NormalizeCodes = CNormalizeFixture;
using NormalizeTypes = CNormalizeFixture;

// ---------------------------------------------------------------- languages

TEST_F(NormalizeLanguage, ImplicitTypesGetOneTextPerDefinedLanguageInLetterOrder)
{
  // The description only has to load here. The subject is the implicit type built below, so the
  // parameter part stays an empty Param.
  Load(DescriptionWith("<Param/>"));
  CXNode* implicit = Model->DefinitionsImplicit;
  // With the loaded types gone, uint8_t is the one child the pass meets, and its attribute list
  // comes solely from the loop below.
  implicit->DeleteChildren();
  CXNode* type = implicit->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(u"uint8_t"));
  // The element type of the list is deduced from its first entry, which is why that one spells out
  // std::pair and the rest can be plain braces. Dropping it from the first entry breaks the
  // deduction.
  for (auto [name, value] : {std::pair{u"Type", u""}, {u"Desc", u"x"}, {u"Desc_B", u"gone"}, {u"Unit", u"u"},
                             {u"Desc_c", u"lower"}, {u"desc", u"kept"}, {u"Min", u"0"}}) {
    type->AddAttribute(name, value);
  }
  Model->AddLanguageAttributes(implicit);
  // The expected names show languages A and C. Desc_B and Desc_c are gone, Unit_C appears although
  // no such attribute was given, and lower-case desc is not taken for a Desc, so it stays in front
  // of Min.
  EXPECT_EQ(AttrNames(type), "Type Desc_A Desc_C Unit_A Unit_C desc Min");
  EXPECT_EQ(U8(type->GetAttribute(u"Desc_A")), "x");
  EXPECT_EQ(U8(type->GetAttribute(u"Unit_A")), "u");
  EXPECT_EQ(U8(type->GetAttribute(u"desc")), "kept");
}

// A group is gathered where its first name (a stray "Desc_x" too) stands,
// from the first attribute of each of its names wherever it stands; the
// strays go, a later attribute of a gathered name stays where it is.
TEST_F(NormalizeLanguage, GroupsGatherTheFirstOfEachNameOnce)
{
  Load(DescriptionWith("<Param/>"));
  CXNode* implicit = Model->DefinitionsImplicit;
  implicit->DeleteChildren();
  CXNode* type = implicit->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(u"uint8_t"));
  for (auto [name, value] : {std::pair{u"Type", u""}, {u"Desc_x", u"s1"}, {u"Unit_C", u"uc"}, {u"Desc_C", u"c"},
                             {u"Min", u"0"}, {u"Desc", u"d"}, {u"Desc_C", u"c2"}, {u"Desc_y", u"s2"},
                             {u"Unit_A", u"ua"}, {u"Unit_C", u"uc2"}}) {
    type->AddAttribute(name, value);
  }
  Model->AddLanguageAttributes(implicit);
  std::string values;
  // The list is walked by position because names repeat in the result, and a lookup by name could
  // not show both holders of Desc_C.
  for (const CXAttribute* attribute : type->GetAttributes()) {
    values += U8(attribute->GetName()) + "=" + U8(attribute->GetValue()) + " ";
  }
  // Desc_x opens the Desc group behind Type, and Desc_C=c moves into it. Unit_A=ua is fetched from
  // near the end to stand before Unit_C=uc. Behind Min remain the later c2 and uc2, and also
  // Desc=d, which has become a second Desc_A beside the empty one in the group.
  EXPECT_EQ(values, "Type= Desc_A= Desc_C=c Unit_A=ua Unit_C=uc Min=0 Desc_A=d Desc_C=c2 Unit_C=uc2 ");
}

TEST_F(NormalizeLanguage, StringsGetDescriptionsOnlyAndParametersAreOnlyRenamed)
{
  Load(DescriptionWith(R"(<Param><P Type="uint8_t" Desc="d" Desc_A="a" Unit="u"/></Param>)"));
  // Strings hangs directly below the input root, and the result is used without a check, so the
  // description built by DescriptionWith has to contain that section.
  CXNode* strings = Model->InputRoot()->FindChild(u"Strings");
  CXNode* text = strings->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(u"Hello"));
  text->AddAttribute(u"Desc_C", u"c");
  text->AddAttribute(u"Unit", u"stays");
  // This pass leaves Unit alone: it keeps its bare name and gets no language copies. The missing
  // Desc_A is added in front of the given Desc_C.
  Model->AddLanguageDescs(strings);
  EXPECT_EQ(AttrNames(text), "Desc_A Desc_C Unit");
  EXPECT_EQ(U8(text->GetAttribute(u"Desc_C")), "c");

  // Renaming adds and merges nothing. Desc becomes Desc_A although a Desc_A already follows, so
  // the name stands twice, and no Desc_C or Unit_C is created.
  Model->RenameLanguageAttributes(Model->Section(u"Parameters"));
  EXPECT_EQ(AttrNames(Node("Parameters.Param.P")), "Type Desc_A Desc_A Unit_A");
}

TEST_F(NormalizeLanguage, EnumItemsRenameTheirDescription)
{
  // The second argument of DescriptionWith supplies the manual definitions and the third the enum
  // definitions, so an empty string is passed to reach the third.
  Load(DescriptionWith("<Param/>", "", R"(<Mode Type="enum8_t"><Off Desc="off"/></Mode>)"));
  Model->RenameEnumLanguage(Model->DefinitionsEnum);
  EXPECT_EQ(Attr("Definitions.Enum.Mode.Off", "Desc_A"), "off");
}

// ---------------------------------------------------------------- arrays

struct ArrayCase {
  const char* Name;
  const char* Body;  // below Parameters.Param
  // Passed on to ExpandArrays. When true, elements whose index reaches the count are deleted; when
  // false they stay, as G_2 does for a count of 2.
  bool Erase;
  const char* Children;  // of Param after expansion
  // A child without Value contributes an empty text, so its separating blank still shows, as at
  // the end of "1 5 ".
  const char* Values;    // Value of each child, blank separated
};

TEST_F(NormalizeArrays, ExpandsIntoOneElementPerIndex)
{
  // Where elements disagree, the Count of element 0 wins. In CountRaised, Gain_0 says 3 and Gain_1
  // says 2, so Gain_2 is created as a copy of Gain_0 with Value 1, while Gain_1 keeps its 5. In
  // CountLoweredErase, G_0 says 2, so G_2 goes despite its own 3. A name without an index, like
  // Gain, becomes Gain_0 and onwards in the same place. ElementsOutOfOrder shows the elements
  // sorted by index and gathered where the first of them stood, ahead of X.
  const ArrayCase cases[] = {
      ArrayCase{"HandWritten", R"(<A Value="a"/><Gain Count="3" Value="1"/><B Value="b"/>)", false,
                "A Gain_0 Gain_1 Gain_2 B", "a 1 1 1 b"},
      ArrayCase{"CountRaised", R"(<Gain_0 Count="3" Value="1"/><Gain_1 Count="2" Value="5"/>)", false,
                "Gain_0 Gain_1 Gain_2", "1 5 1"},
      ArrayCase{"CountLoweredErase",
                R"(<G_0 Count="2" Value="1"/><G_1 Count="3" Value="2"/><G_2 Count="3" Value="3"/>)", true,
                "G_0 G_1", "1 2"},
      // The element beyond the Count keeps its own name: no two elements share one.
      ArrayCase{"CountLoweredKeep",
                R"(<G_0 Count="2" Value="1"/><G_1 Count="3" Value="2"/><G_2 Count="3" Value="3"/>)", false,
                "G_0 G_1 G_2", "1 2 3"},
      ArrayCase{"CountNamesCondition", R"(<C Count="N4" Value="v"/>)", false, "C_0 C_1 C_2 C_3", "v v v v"},
      // Blanks around a count are no part of it.
      ArrayCase{"CountInBlanks", "<B Count=\" 2\t\" Value=\"b\"/><N Count=\" N4 \" Value=\"n\"/>", false,
                "B_0 B_1 N_0 N_1 N_2 N_3", "b b n n n n"},
      ArrayCase{"ElementsOutOfOrder", R"(<G_1 Count="2" Value="5"/><X/><G_0 Count="2" Value="1"/>)", false,
                "G_0 G_1 X", "1 5 "}};
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Expansion changes the tree, so each case loads its own description and fetches the section
    // from it afterwards.
    Load(DescriptionWith(std::string("<Param>") + c.Body + "</Param>"));
    CXNode* parameters = Model->Section(u"Parameters");
    Model->ExpandArrays(parameters, parameters, c.Erase);
    const CXNode* param = Node("Parameters.Param");
    EXPECT_EQ(ChildNames(param), c.Children);
    std::string values;
    for (const CXNode* child : param->GetChildNodes()) {
      // The separator depends on the text gathered so far, not on the position. A first child
      // without Value would therefore leave no trace, so a new case should give its first child
      // one.
      values += (values.empty() ? "" : " ") + U8(child->GetAttribute(u"Value"));
    }
    EXPECT_EQ(values, c.Values);
  }
}

TEST_F(NormalizeArrays, ArrayOfStructuresCopiesElementZeroAndKeepsOwnMemberValues)
{
  Load(DescriptionWith(R"(<Param><S_0 Count="3"><V Value="1" Default="d"/><W Value="w"/></S_0>
<S_1 Count="3"><V Value="7"/></S_1></Param>)"));
  CXNode* parameters = Model->Section(u"Parameters");
  Model->ExpandArrays(parameters, parameters, false);
  EXPECT_EQ(ChildNames(Node("Parameters.Param")), "S_0 S_1 S_2");
  EXPECT_EQ(ChildNames(Node("Parameters.Param.S_2")), "V W");
  // S_1 has a V of its own, so its 7 survives. What it lacks is filled from S_0: the Default of V
  // and the whole member W. S_2 did not exist and is a full copy, hence V is 1 there.
  EXPECT_EQ(Attr("Parameters.Param.S_1.V", "Value"), "7");
  EXPECT_EQ(Attr("Parameters.Param.S_1.V", "Default"), "d");
  EXPECT_EQ(Attr("Parameters.Param.S_1.W", "Value"), "w");
  EXPECT_EQ(Attr("Parameters.Param.S_2.V", "Value"), "1");
}

TEST_F(NormalizeArrays, NestedArrayWithoutElementZeroIsReportedNotDereferenced)
{
  // The inner array of S_1 is named differently from S_0's, so S_1 has no
  // "In_0" to copy from.
  Load(DescriptionWith(R"(<Param><S_1 Count="2"><In_1 Count="2" Value="b"/></S_1>
<S_0 Count="2"><In_0 Count="2" Value="a"/></S_0></Param>)"));
  CXNode* parameters = Model->Section(u"Parameters");
  Model->ExpandArrays(parameters, parameters, false);
  // The path in the message names arrays without their index, S for S_1 and In for In_1. Text
  // streamed behind an expectation is printed only when it fails, here to show what was reported
  // instead.
  EXPECT_TRUE(Said("array root.Parameters.Param.S.In has no element In_0")) << Joined();
  // The failure inside S_1 does not undo the outer array: both elements are still there and put in
  // index order.
  EXPECT_EQ(ChildNames(Node("Parameters.Param")), "S_0 S_1");
}

TEST_F(NormalizeArrays, CountsThatGiveNoNumberOfElementsAreRefusedQuotedAndLeftAsWritten) {
  // The generators refuse the same texts; the message quotes each as written.
  for (const char* count :
       {"2000000000", "4294967296", "65536", "0", "-1", "+-2", "Nowhere", "2x", "\n2", "2 2"}) {
    SCOPED_TRACE(count);
    // The texts probe the borders of the accepted range 1 to 65535. 65536 is one too many, and
    // 4294967296 is 2 to the power 32, which would wrap to 0 in 32 bits. A line feed is refused
    // although blanks and tabs around a count are accepted. Ok follows Bad_1 to show that a
    // refusal does not end the pass.
    Load(DescriptionWith(std::string(R"(<Param><Bad_1 Count=")") + count +
                         R"(" Value="h"/><Ok Count="2"/></Param>)"));
    CXNode* parameters = Model->Section(u"Parameters");
    Model->ExpandArrays(parameters, parameters, false);
    // Bad_1 keeps its name and index and gains no neighbours, whereas Ok is expanded as usual.
    EXPECT_EQ(ChildNames(Node("Parameters.Param")), "Bad_1 Ok_0 Ok_1");
    EXPECT_TRUE(
        Said(std::string("Failure array root.Parameters.Param.Bad has Count \"") + count +
             "\", which is neither a decimal number from 1 to 65535 nor the name of a condition giving "
             "one; left unexpanded."))
        << Joined();
  }
}

// ---------------------------------------------------------------- removal

TEST_F(NormalizeRemoval, DefaultsAreEmptiedOrDeletedButTypeAndSetValuesStay)
{
  Load(DescriptionWith(R"(<Param><P Type="uint8_t" Min="0" Max="100" Default="0" Value="" CommType="VT_U8" Extra="x"/></Param>)"));
  CXNode* parameters = Model->Section(u"Parameters");
  // With the three flags off, attributes keep their names and only lose their text. Min="0"
  // repeats what uint8_t itself supplies, so it is emptied, while Default keeps its 0.
  Model->RemoveAttrNodeValues(parameters, false, false, false);
  EXPECT_EQ(AttrNames(Node("Parameters.Param.P")), "Type Min Max Default Value CommType Extra");
  EXPECT_EQ(Attr("Parameters.Param.P", "Min"), "");
  EXPECT_EQ(Attr("Parameters.Param.P", "Default"), "0");
  // This call continues on the result of the first, where Min is already empty. Min, Value and
  // CommType now disappear altogether. The flags are used all off or all on, so this case does not
  // tell them apart.
  Model->RemoveAttrNodeValues(parameters, true, true, true);
  EXPECT_EQ(AttrNames(Node("Parameters.Param.P")), "Type Max Default Extra");
}

TEST_F(NormalizeRemoval, CompressedArrayKeepsElementZeroAndWhatDiffers)
{
  const std::string body = R"(<Param><G_0 Count="3" Type="uint8_t" Value="1"/><G_1 Count="3" Type="uint8_t" Value="5"/>
<G_2 Count="3" Type="uint8_t" Value="1"/></Param>)";
  Load(DescriptionWith(body));
  CXNode* parameters = Model->Section(u"Parameters");
  // Without erasing, G_2 stays as a node even though it equals G_0, stripped of its Type and Count
  // but not of its Value.
  Model->RemoveArrays(parameters, parameters, false);
  EXPECT_EQ(ChildNames(Node("Parameters.Param")), "G_0 G_1 G_2");
  EXPECT_EQ(AttrNames(Node("Parameters.Param.G_2")), "Value");

  // The first call has already stripped the tree, so the erasing variant starts from a fresh load,
  // and the section is fetched again because the old pointer belongs to the previous tree.
  Load(DescriptionWith(body));
  parameters = Model->Section(u"Parameters");
  Model->RemoveArrays(parameters, parameters, true);
  // G_2 matches G_0 and is removed. G_1 differs by its 5 and stays, reduced to that Value.
  EXPECT_EQ(ChildNames(Node("Parameters.Param")), "G_0 G_1");
  EXPECT_EQ(AttrNames(Node("Parameters.Param.G_1")), "Value");

  // Expanding again restores the removed element from element 0.
  Model->ExpandArrays(parameters, parameters, false);
  // G_0 still carries Count 3, which is enough to rebuild G_2 and to give G_1 its Type back.
  // RemoveArrays relies on element 0 staying complete.
  EXPECT_EQ(ChildNames(Node("Parameters.Param")), "G_0 G_1 G_2");
  EXPECT_EQ(Attr("Parameters.Param.G_1", "Value"), "5");
  EXPECT_EQ(Attr("Parameters.Param.G_2", "Type"), "uint8_t");
}

TEST_F(NormalizeRemoval, AutomaticTypesAreRemovedWhateverTheNodeKind)
{
  Load(DescriptionWith(R"(<Param Type="Param"><S Type="ParamS"><P Type="uint8_t"/></S></Param>)"));
  // An automatic type is recognised by its name among these definitions, so an empty node called
  // ParamS is sufficient.
  Model->DefinitionsAutomatic->AddChildNode(CXNodeFactory::GetDefault()->MakeNode(u"ParamS"));
  Model->RemoveAutomaticTypes(Model->Section(u"Parameters"), true);
  // FindAttribute distinguishes a missing attribute from an empty one. GetAttribute yields an
  // empty text for both.
  EXPECT_EQ(Node("Parameters.Param.S")->FindAttribute(u"Type"), nullptr);
  EXPECT_EQ(Attr("Parameters.Param", "Type"), "Param");
  EXPECT_EQ(Attr("Parameters.Param.S.P", "Type"), "uint8_t");
}

// ---------------------------------------------------------------- codes

TEST_F(NormalizeCodes, NumberedInDocumentOrderWithArraysSharingElementZero)
{
  Load(DescriptionWith(R"(<Param><A Type="uint8_t" CommCode="7"/>
<Gain_0 Type="uint8_t" Count="3" CommCode=""/><Gain_1 Type="uint8_t" Count="3" CommCode=""/><Gain_2 Type="uint8_t" Count="3" CommCode=""/>
<S_0 Count="2"><X Type="uint8_t" CommCode=""/><Y Type="float" CommCode=""/></S_0>
<S_1 Count="2"><X Type="uint8_t" CommCode=""/><Y Type="float" CommCode=""/></S_1>
<B Type="float" CommCode="3"/><NoCode Type="float"/></Param>)"));
  CXNode* parameters = Model->Section(u"Parameters");
  // Codes written by hand, 7 on A and 3 on B, are emptied first. The attribute itself must remain,
  // since its presence is what requests a number.
  Model->ClearCommCodes(parameters);
  EXPECT_EQ(Attr("Parameters.Param.A", "CommCode"), "");
  Model->NumberCommCodes(parameters);
  // The Gain elements share code 1 and advance the counter once. S_0 takes 2 and 3 for its
  // members, S_1 repeats them, and B continues with 4.
  const std::pair<const char*, const char*> expected[] = {
      {"A", "0"},     {"Gain_0", "1"}, {"Gain_1", "1"}, {"Gain_2", "1"}, {"S_0.X", "2"},
      {"S_0.Y", "3"}, {"S_1.X", "2"},  {"S_1.Y", "3"},  {"B", "4"}};
  for (auto [path, code] : expected) {
    EXPECT_EQ(Attr(std::string("Parameters.Param.") + path, "CommCode"), code) << path;
  }
  EXPECT_EQ(Node("Parameters.Param.NoCode")->FindAttribute(u"CommCode"), nullptr);
}

TEST_F(NormalizeCodes, ConditionalParameterWithACodeIsReported)
{
  Load(DescriptionWith(R"(<Param><Opt IfDef="WITH_OPT"><A Type="uint8_t" CommCode="" IfDef="true"/></Opt>
<B Type="uint8_t" CommCode="" IfDef="TRUE"/><C Type="uint8_t" CommCode=""/></Param>)"));
  Model->NumberCommCodes(Model->Section(u"Parameters"));
  // A takes 0 and B takes 1, so a parameter under a condition still uses up a code and the numbers
  // behind it do not depend on the build.
  EXPECT_EQ(Attr("Parameters.Param.C", "CommCode"), "2");
  EXPECT_TRUE(Said("Warning, root.Parameters.Param.Opt.A has CommCode 0 but is compiled only under a condition"))
      << Joined();
  // A is reported for the condition on its parent Opt, although its own IfDef is "true". B must
  // stay silent: "TRUE" counts as no condition, whatever its case. Hence exactly one warning.
  EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(), [](const auto& l) { return l.starts_with("Warning"); }), 1);
}

TEST_F(NormalizeCodes, CanCodesAreNumberedOnlyWhereAsked)
{
  Load(DescriptionWith(R"(<Param><A Type="uint8_t" CanCode="x"/><B Type="uint8_t" CanCode=""/><C Type="uint8_t" CanCode="12"/></Param>)"));
  CXNode* parameters = Model->Section(u"Parameters");
  // Clearing keeps the distinction between a code and none: the text x becomes the mark "_", while
  // an empty CanCode stays empty and is later passed over.
  Model->ClearCanCodes(parameters);
  EXPECT_EQ(Attr("Parameters.Param.A", "CanCode"), "_");
  EXPECT_EQ(Attr("Parameters.Param.B", "CanCode"), "");
  Model->NumberCanCodes(parameters);
  EXPECT_EQ(Attr("Parameters.Param.A", "CanCode"), "0");
  EXPECT_EQ(Attr("Parameters.Param.B", "CanCode"), "");
  // B uses up no number, so C follows A directly with 1 in place of its written 12.
  EXPECT_EQ(Attr("Parameters.Param.C", "CanCode"), "1");
}

// ---------------------------------------------------------------- types

TEST_F(NormalizeTypes, ParameterTakesItsTypesAttributeSetAndKeepsItsValues)
{
  Load(DescriptionWith(R"(<Param><P Type="uint8_t" Max="9" Value="" Extra="lost"/><Q Type="uint8_t" Value="3" Gone=""/></Param>)"));
  Model->NormalizeParameters(Model->Section(u"Parameters"));
  // The names are compared with those of the loaded type, not with a fixed list, so order and
  // content are both checked and the type may gain attributes without a change here.
  EXPECT_EQ(AttrNames(Node("Parameters.Param.P")), AttrNames(Model->DefinitionsImplicit->FindChild(u"uint8_t")));
  EXPECT_EQ(Attr("Parameters.Param.P", "Max"), "9");
  EXPECT_EQ(Attr("Parameters.Param.P", "Min"), "0");
  EXPECT_EQ(Attr("Parameters.Param.Q", "Value"), "3");
  // A value without a place in the template is reported, an empty one is not.
  EXPECT_TRUE(Said("Extra=\"lost\" of root.Parameters.Param.P dropped")) << Joined();
  EXPECT_FALSE(Said("Gone")) << Joined();
  // Param was given no Type and receives its own name as one.
  EXPECT_EQ(Attr("Parameters.Param", "Type"), "Param");
}

TEST_F(NormalizeTypes, TemplateGivesTheSameResultWhateverTheNumberOfAttributes)
{
  // A few attributes are looked up in place, many through an index: the
  // outcome must not depend on which.
  for (int extras : {3, 200}) {
    SCOPED_TRACE(extras);
    std::string attributes;
    for (int i = 0; i < extras; i++) {
      // Even numbers carry their index as value and odd ones are empty, so about half of the
      // extras hold something worth reporting.
      attributes += " X" + std::to_string(i) + "=\"" + (i % 2 == 0 ? std::to_string(i) : "") + "\"";
    }
    // Empty Min gives way to the 0 of the type. For Max the first value, 9, wins and the 7 is
    // reported, but the repeated Default has the same value and is dropped silently. Well-formed
    // XML forbids repeated names, so this relies on the reader accepting them.
    Load(DescriptionWith(R"(<Param><P Type="uint8_t")" + attributes +
                         R"( Min="" Max="9" Max="7" Default="2" Default="2"/></Param>)"));
    Model->NormalizeParameters(Model->Section(u"Parameters"));
    EXPECT_EQ(AttrNames(Node("Parameters.Param.P")), AttrNames(Model->DefinitionsImplicit->FindChild(u"uint8_t")));
    EXPECT_EQ(Attr("Parameters.Param.P", "Max"), "9");
    EXPECT_EQ(Attr("Parameters.Param.P", "Min"), "0");
    EXPECT_EQ(Attr("Parameters.Param.P", "Default"), "2");
    EXPECT_TRUE(Said("Max=\"7\" of root.Parameters.Param.P dropped: given twice.")) << Joined();
    EXPECT_FALSE(Said("Default=\"2\" of")) << Joined();
    // One message is due per extra with a value: X0 and X2 make 2 for 3 extras, and 200 extras
    // make 100. The rounding up covers an odd number of extras.
    EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(),
                            [](const auto& l) { return l.find("not in its template") != std::string::npos; }),
              (extras + 1) / 2);
  }
}

TEST_F(NormalizeTypes, EnumPointerAndStructureParameters)
{
  Load(DescriptionWith(R"(<Param><Mode Type="eMode" Max="127"/><Other Type="eMode" Max="1"/><Ptr Type="uint8_t*"/>
<Sensor><Gain Type="float"/><Limits><Lo Type="float"/></Limits></Sensor></Param>)",
                       "", R"(<eMode Type="enum8_t"><Off/><On/></eMode><eBig><X/></eBig>)"));
  Model->NormalizeEnums(Model->DefinitionsEnum);
  // eBig was written without a Type and falls back to enum16_t, while eMode keeps its enum8_t.
  EXPECT_EQ(Attr("Definitions.Enum.eBig", "Type"), "enum16_t");
  EXPECT_EQ(AttrNames(Node("Definitions.Enum.eMode.On")), "Type DValue Desc");
  EXPECT_EQ(Attr("Definitions.Enum.eMode.On", "Type"), "enum");

  CXNode* parameters = Model->Section(u"Parameters");
  Model->NormalizeParameters(parameters);
  // The 127 on Mode is replaced by an expression on the enum's own maximum, but the 1 on Other
  // counts as a deliberate limit and stays.
  EXPECT_EQ(Attr("Parameters.Param.Mode", "Max"), "eMode_max - 1");
  EXPECT_EQ(Attr("Parameters.Param.Mode", "CommType"), "VT_ENUM8");
  EXPECT_EQ(Attr("Parameters.Param.Other", "Max"), "1");
  EXPECT_EQ(Attr("Parameters.Param.Ptr", "CommType"), "VT_U32");
  // The type name of a structure is joined from the names on its path, starting at Param, which
  // keeps equally named structures in different places apart.
  EXPECT_EQ(Attr("Parameters.Param.Sensor", "Type"), "ParamSensor");
  EXPECT_EQ(Attr("Parameters.Param.Sensor.Limits", "Type"), "ParamSensorLimits");

  // Emptied so that the list below shows just what GenerateAutomatic adds.
  Model->DefinitionsAutomatic->DeleteChildren();
  Model->GenerateAutomatic(parameters->FindChild(u"Param"));
  // Inner structures come first, so a definition stands before the one that uses it.
  EXPECT_EQ(ChildNames(Model->DefinitionsAutomatic), "ParamSensorLimits ParamSensor Param");
  EXPECT_EQ(ChildNames(Node("Definitions.Automatic.ParamSensor")), "Gain Limits");
  EXPECT_EQ(Attr("Definitions.Automatic.ParamSensor.Limits", "Type"), "ParamSensorLimits");
  // Within ParamSensor, Limits refers to its definition by Type alone; its member Lo is not
  // repeated there.
  EXPECT_EQ(Node("Definitions.Automatic.ParamSensor.Limits")->GetChildCount(), 0);
}

TEST_F(NormalizeTypes, ArrayOfStructuresGivesOneAutomaticDefinition)
{
  Load(DescriptionWith(R"(<Param><S_0 Count="2" Type="ParamS"><V Type="uint8_t"/></S_0><S_1 Count="2" Type="ParamS"><V Type="uint8_t"/></S_1></Param>)"));
  Model->DefinitionsAutomatic->DeleteChildren();
  Model->GenerateAutomatic(Node("Parameters.Param"));
  // Param has no Type here because NormalizeParameters was not run. That is reported and Param
  // gets no definition, but its members are still visited. Both elements of S name ParamS, which
  // is defined once.
  EXPECT_TRUE(Said("Node 'rootParametersParam' doesn't have atribute Type")) << Joined();
  EXPECT_EQ(ChildNames(Model->DefinitionsAutomatic), "ParamS");
}

TEST_F(NormalizeTypes, StructureTypeThatContainsItselfStopsAtTheDepthLimit)
{
  Load(DescriptionWith(R"(<Param><Loop Type="Node"/></Param>)",
                       R"(<Node Type="Node"><Next Type="Node"/><V Type="uint8_t"/></Node>)"));
  // Node has a member of type Node, so filling in members would never end by itself. Returning
  // from this call is part of what is checked; the limit's value is left out of the expected text.
  Model->NormalizeParameters(Model->Section(u"Parameters"));
  EXPECT_TRUE(Said("nests deeper than")) << Joined();
}

TEST_F(NormalizeTypes, ManualMembersOfEnumTypeGetTheMaximumAsChild)
{
  Load(DescriptionWith("<Param/>", R"(<Pair><A Type="uint8_t" Desc="a"/><M Type="eMode"/><N/></Pair>)",
                       R"(<eMode Type="enum8_t"><Off/></eMode>)"));
  CXNode* max = CXNodeFactory::GetDefault()->MakeNode(u"Max");
  // The loaded enum8_t is given a Max child node here, so that the pass has a child to fill in for
  // M.
  Model->DefinitionsImplicit->FindChild(u"enum8_t")->AddChild(max);
  Model->NormalizeManual(Model->DefinitionsManual);
  EXPECT_EQ(Attr("Definitions.Manual.Pair", "Type"), "Pair");
  EXPECT_EQ(Attr("Definitions.Manual.Pair.A", "Desc"), "a");
  EXPECT_EQ(Attr("Definitions.Manual.Pair.A", "CommType"), "VT_U8");
  // In a manual definition the maximum is the text of a child node and reads eMode_max, without
  // the "- 1" that a parameter's Max attribute gets.
  EXPECT_EQ(U8(Node("Definitions.Manual.Pair.M.Max")->GetOwnText()), "eMode_max");
  // Like a structure, a member without a Type is given its own name as type.
  EXPECT_EQ(Attr("Definitions.Manual.Pair.N", "Type"), "N");
}

} // namespace
