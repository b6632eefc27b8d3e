// Parameter node conversions: wire decode and encode, value texts, the text
// parsers. The number tables run in the C locale and in a decimal-comma one.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>

#include "xptestutil.h"

using xptest::Describe;

namespace {

// Sources for two kinds of enumeration. "Colors" and "Modes" are used by position, so Red is 0 and
// Black is 3; "Codes" and "Levels" are used by DValue, so High is MY_CONST, which is 12 in
// "Conditions". An item without DValue has number 0 and one without Desc_A shows its element name.
// Adding or reordering items shifts the positions and limits that the tables below expect.
const std::string kEnums =
    "<Colors><Red Desc_A=\"Red\"/><Green Desc_A=\"Green\"/><Blue/><Black Desc_A=\"Black\"/></Colors>"
    "<Codes><Low DValue=\"10\" Desc_A=\"low\"/><High DValue=\"MY_CONST\" Desc_A=\"high\"/><None "
    "Desc_A=\"none\"/><Five DValue=\"5U\" Desc_A=\"five\"/><Huge DValue=\"7UL\" Desc_A=\"seven\"/>"
    "</Codes>"
    "<Empty/>"
    // Item texts that also name elements of "Conditions".
    "<Modes><Off Desc_A=\"Off\"/><Auto Desc_A=\"EMPTY\"/></Modes>"
    "<Levels><L1 DValue=\"5\" Desc_A=\"MY_CONST\"/><L2 DValue=\"12\" Desc_A=\"Twelve\"/></Levels>";
// Each constant covers one way of reading a number: plain, hexadecimal, with a U or UL suffix, and
// empty. LOOP names itself, and PING and PONG name each other; looking these up has to end in a
// failed parse instead of going round for ever.
const std::string kConditions =
    "<Group><MY_CONST DValue=\"12\"/><HEX DValue=\"0x80\"/><SUFFIXED DValue=\"20U\"/><LONG DValue=\"20UL\"/>"
    "<PLAIN DValue=\"20\"/><EMPTY DValue=\"\"/><LOOP DValue=\"LOOP\"/><PING DValue=\"PONG\"/>"
    "<PONG DValue=\"PING\"/></Group>";
// A bool node's Mark names the element used for false, and the element after it serves for true,
// so the order here matters. "Last" has nothing after it, which gives the test of a mark at the
// end of the list.
const std::string kStrings = "<Off Desc_A=\"Vypnuto\"/><On Desc_A=\"Zapnuto\"/><Last Desc_A=\"Posledni\"/>";

// Limits, scales and widths are chosen so that expected values can be worked out by hand: S16
// shows its raw value times 10 in a field of 6, U32Scaled shows raw 99 as 6.93, and E8 gets its
// maximum 3 from the size of "Colors". Several tests share each node, so changing an attribute
// here usually means working out their tables again.
const std::string kParams =
    "<U16 CommType=\"VT_U16\" Min=\"0\" Max=\"1000\" Desc_A=\"Sixteen\" Unit_A=\"mV\"/>"
    "<U16Min CommType=\"VT_U16\" Min=\"10\" Max=\"1000\"/>"
    "<E8 CommType=\"VT_ENUM8\" Type=\"Colors\" Min=\"0\" Max=\"Colors_max - 1\"/>"
    "<U64 CommType=\"VT_U64\" Min=\"0\" Max=\"0xFFFFFFFFFFFFFFFF\" Precision=\"0\"/>"
    "<S64 CommType=\"VT_S64\" Min=\"-9223372036854775808\" Max=\"9223372036854775807\" Precision=\"0\"/>"
    "<S16 CommType=\"VT_S16\" Min=\"-32768\" Max=\"32767\" Scale=\"10\" Precision=\"0\" Decimal=\"6\"/>"
    "<U32Scaled CommType=\"VT_U32\" Min=\"0\" Max=\"1000\" Scale=\"0.07\" Precision=\"2\"/>"
    "<S32Scaled CommType=\"VT_S32\" Min=\"-1000\" Max=\"1000\" Scale=\"0.1\" Precision=\"1\"/>"
    "<Flt CommType=\"VT_FLT32\" Min=\"-10.5\" Max=\"100\" Precision=\"2\" Decimal=\"8\"/>"
    "<Dbl CommType=\"VT_DBL64\" Min=\"-1e300\" Max=\"1e300\" Precision=\"3\" Scale=\"2\"/>"
    "<Date CommType=\"VT_DATETIME32\" Min=\"0\" Max=\"4294967295\"/>"
    "<Dur CommType=\"VT_TIME32\" Min=\"0\" Max=\"2147483647\" Decimal=\"2\"/>"
    "<Long CommType=\"VT_LSTRING\" Value=\"hello\"/>"
    "<Short CommType=\"VT_SSTRING\"/>"
    "<Flag Type=\"bool_t\" CommType=\"VT_BOOL\" Min=\"FALSE\" Max=\"TRUE\"/>"
    "<Marked Type=\"bool_t\" CommType=\"VT_BOOL\" Mark=\"Off\" Max=\"TRUE\"/>"
    "<MarkedLast Type=\"bool_t\" CommType=\"VT_BOOL\" Mark=\"Last\" Max=\"TRUE\"/>"
    "<Dyn CommType=\"VT_DENUM8\" Type=\"Codes\" Min=\"-128\" Max=\"127\" Value=\"High\"/>"
    "<Code CommType=\"VT_U8\" Value=\"MY_CONST\" Max=\"HEX\"/>"
    "<Mode CommType=\"VT_ENUM8\" Type=\"Modes\" Min=\"0\" Max=\"1\"/>"
    "<Level CommType=\"VT_DENUM8\" Type=\"Levels\" Min=\"-128\" Max=\"127\"/>";

// Every test gets its own tree loaded from the same description, so values decoded and attributes
// changed in one test don't reach the next.
class NodeTest : public ::testing::Test {
 protected:
  // The assertion is fatal, so when the description fails to load googletest doesn't run the test
  // body, which would otherwise look up nodes in a tree that isn't filled.
  void SetUp() override {
    ASSERT_EQ(xptest::Load(Tree, Describe(kParams, kEnums, kConditions, kStrings)), XPL_OK);
  }

  // The "Param." prefix is added here, so callers pass the bare element name. A failed lookup is
  // recorded but doesn't stop the test, and callers use the pointer at once, so the name has to
  // exist in kParams.
  CXpNode* Node(const char16_t* name) {
    CXpNode* node = Tree.FindNode(XString(u"Param.") + name);
    EXPECT_NE(node, nullptr) << XToUtf8(name);
    return node;
  }

  // Puts wire bytes into the node as the core does and decodes them.
  bool Receive(CXpNode* node, std::initializer_list<uint8_t> bytes) {
    const std::vector<uint8_t> data(bytes);
    node->SetRawData(data.data(), data.size());
    // The answer is whether the received value differs from the stored one, not whether the decode
    // worked; the tests of repeated bytes rest on that.
    return node->DecodeRaw();
  }

  CXpTree Tree;
};

// ---------------------------------------------------------------- decode

TEST_F(NodeTest, DecodeClampsToTheLimitsByTheWireForm) {
  // Value is compared as a signed 64-bit number, so the all-ones U64 case is written as -1.
  struct Case {
    const char16_t* Node;
    std::vector<uint8_t> Bytes;
    int64_t Value;
  };
  // Bytes are in wire order, low byte first: {0xE9, 0x03} is 0x03E9, or 1001, and is stored as the
  // maximum 1000. The enumeration byte is signed, so 0xC8 is raised to 0, while 9 is lowered to 3.
  // Dyn allows -128 to 127, so 0xF6 stays -10 although no item has that number.
  const Case cases[] = {
      {u"U16", {0xE8, 0x03}, 1000},
      {u"U16", {0xE9, 0x03}, 1000},
      {u"U16", {0x05, 0x00}, 5},
      {u"U16Min", {0x00, 0x00}, 10},
      {u"E8", {0xC8}, 0},  // -56 is below position 0
      {u"E8", {0x02}, 2},
      {u"E8", {0x09}, 3},
      {u"S16", {0x00, 0x80}, -32768},
      {u"S64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, INT64_MAX},
      {u"U64", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
      {u"Flag", {0x07}, 1},
      {u"Dyn", {0xF6}, -10},
      {u"Dur", {0x10, 0x0E, 0x00, 0x00}, 3600},
      {u"Date", {0xEE, 0x96, 0x0B, 0x51}, 1359714030},
  };
  // The cases run on one tree, so a node listed more than once decodes over the value its earlier
  // case left.
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Node) + " " + std::to_string(c.Value));
    CXpNode* node = Node(c.Node);
    node->SetRawData(c.Bytes.data(), c.Bytes.size());
    node->DecodeRaw();
    EXPECT_EQ(node->GetValue().AsS64(), c.Value);
  }
}

TEST_F(NodeTest, DecodeReportsAChangeOfTheReceivedValueBeforeClamping) {
  CXpNode* node = Node(u"U16");
  EXPECT_TRUE(Receive(node, {0xE8, 0x03}));
  EXPECT_FALSE(Receive(node, {0xE8, 0x03}));
  EXPECT_TRUE(Receive(node, {0xE9, 0x03}));  // 1001 differs from 1000, stored as 1000
  // The same bytes count as a change again: the incoming 1001 is compared with the stored 1000, so
  // a device that stays out of range reports a change on every read.
  EXPECT_TRUE(Receive(node, {0xE9, 0x03}));
  // 0x3C is 60 seconds, inside the limits, so it is stored as received and its repetition is no
  // change.
  node = Node(u"Dur");
  EXPECT_TRUE(Receive(node, {0x3C, 0, 0, 0}));
  EXPECT_FALSE(Receive(node, {0x3C, 0, 0, 0}));
}

TEST_F(NodeTest, DecodeRealsTakeNotANumberAsTheMinimum) {
  CXpNode* node = Node(u"Flt");
  // A NaN compares false with both limits, so clamping by comparisons alone could let it through;
  // the node has to end up at its minimum, -10.5.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  uint8_t bytes[4];
  std::memcpy(bytes, &nan, 4);
  node->SetRawData(bytes, 4);
  EXPECT_TRUE(node->DecodeRaw());
  EXPECT_EQ(node->GetDouble(), -10.5);
  const float big = 1000.0F;
  std::memcpy(bytes, &big, 4);
  node->SetRawData(bytes, 4);
  node->DecodeRaw();
  EXPECT_EQ(node->GetDouble(), 100.0);
  // 2.25, like -10.5 and 100, is exact in binary, so widening the float to double loses nothing
  // and the plain equality check holds.
  const float small = 2.25F;
  std::memcpy(bytes, &small, 4);
  node->SetRawData(bytes, 4);
  node->DecodeRaw();
  EXPECT_EQ(node->GetDouble(), 2.25);
}

TEST_F(NodeTest, DecodeTextsStopAtTheirNulOrTheEndOfTheirField) {
  CXpNode* shortText = Node(u"Short");
  // The NUL at index 40 lies beyond the 32-byte field of a short string, so it must not matter:
  // the text ends with the field, after 32 characters, although 256 bytes were handed over.
  std::vector<uint8_t> raw(256, 'x');
  raw[40] = 0;
  shortText->SetRawData(raw.data(), raw.size());
  EXPECT_TRUE(shortText->DecodeRaw());
  EXPECT_EQ(shortText->GetValue().Text, XString(32, u'x'));

  CXpNode* longText = Node(u"Long");
  // No NUL at all: the full 256 bytes become 256 characters, one for each byte, with 0xE9 read as
  // U+00E9. Decoding the same bytes a second time reports no change, so texts follow the same
  // change rule as numbers.
  std::vector<uint8_t> full(256, 0xE9);
  longText->SetRawData(full.data(), full.size());
  EXPECT_TRUE(longText->DecodeRaw());
  EXPECT_EQ(longText->GetValue().Text, XString(256, u'\u00E9'));
  EXPECT_FALSE(longText->DecodeRaw());

  // The byte after the NUL must not show up in the text, and the shorter text must replace the 256
  // characters decoded before it.
  const uint8_t word[] = {'a', 'b', 0, 'c'};
  longText->SetRawData(word, sizeof word);
  EXPECT_TRUE(longText->DecodeRaw());
  EXPECT_EQ(longText->GetValue().Text, u"ab");
}

// ---------------------------------------------------------------- encode

TEST_F(NodeTest, EncodeWritesTheWireFormLittleEndian) {
  struct Case {
    const char16_t* Node;
    XpValue Value;
    std::vector<uint8_t> Bytes;
  };
  // Encoding doesn't apply the node's Min and Max: 0x12345 goes to U16 as its low 16 bits, 0x2345,
  // although the maximum is 1000. A date is held instead of cut: 2^33 becomes all ones, where its
  // low 32 bits would be 0. In texts a character above one byte, such as U+0161, is sent as '?'.
  const Case cases[] = {
      {u"U16", XpValue::FromU64(0x12345), {0x45, 0x23}},
      {u"S16", XpValue::FromS64(-2), {0xFE, 0xFF}},
      {u"E8", XpValue::FromS64(3), {0x03}},
      {u"S64", XpValue::FromS64(-1), std::vector<uint8_t>(8, 0xFF)},
      {u"Flt", XpValue::FromDouble(1.5), {0x00, 0x00, 0xC0, 0x3F}},
      {u"Dbl", XpValue::FromDouble(-2.0), {0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
      {u"Date", XpValue::FromS64(1359714030), {0xEE, 0x96, 0x0B, 0x51}},
      {u"Date", XpValue::FromS64(int64_t{1} << 33), {0xFF, 0xFF, 0xFF, 0xFF}},
      {u"Dur", XpValue::FromS64(65), {0x41, 0, 0, 0}},
      {u"Short", XpValue::FromText(u"a\u00E9\u0161b"), {'a', 0xE9, '?', 'b', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Node));
    const CXpNode* node = Node(c.Node);
    // The buffer starts as 0xAA, so a byte the encoder leaves alone differs from the zeros and
    // other values expected.
    std::vector<uint8_t> out(node->GetSize(), 0xAA);
    node->EncodeValue(c.Value, out.data());
    // Just the first bytes are compared, as many as the case lists; for "Short" that is the text
    // with its NUL, and the rest of the 32-byte field isn't checked.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.Bytes.size())), c.Bytes);
  }
}

TEST_F(NodeTest, EncodeCutsTextsToTheirFieldWithTheNul) {
  const CXpNode* node = Node(u"Long");
  // Decoding accepts a field filled to its last byte, but encoding keeps the last byte for the
  // NUL: 300 characters are cut to 255 in a 256-byte field, and 40 to 31 in a 32-byte one.
  std::vector<uint8_t> out(256, 0xAA);
  node->EncodeValue(XpValue::FromText(XString(300, u'z')), out.data());
  EXPECT_EQ(std::count(out.begin(), out.end(), 'z'), 255);
  EXPECT_EQ(out[255], 0);
  node = Node(u"Short");
  std::vector<uint8_t> shortOut(32, 0xAA);
  node->EncodeValue(XpValue::FromText(XString(40, u'z')), shortOut.data());
  EXPECT_EQ(std::count(shortOut.begin(), shortOut.end(), 'z'), 31);
  EXPECT_EQ(shortOut[31], 0);
}

// ---------------------------------------------------------------- texts

TEST_F(NodeTest, DescriptionUnitAndHelpTexts) {
  CXpNode* node = Node(u"U16");
  EXPECT_EQ(node->GetDesc(), u"Sixteen");
  EXPECT_EQ(node->GetUnit(), u"mV");
  EXPECT_EQ(node->GetHelp(), u"");
  node->SetDesc(u"Renamed");
  EXPECT_EQ(node->GetDesc(), u"Renamed");
  // This node has no Desc_A, so its element name stands in as the description.
  CXpNode* plain = Node(u"U16Min");
  EXPECT_EQ(plain->GetDesc(), u"U16Min");
  plain->SetUnit(u"V");  // no "Unit_A" attribute: nothing is created
  EXPECT_EQ(plain->GetUnit(), u"");
  EXPECT_EQ(plain->FindAttribute(u"Unit_A"), nullptr);
}

// The last value shown stays in the node's "Value" attribute: one attribute,
// found again after attributes before it went or all were replaced.
TEST_F(NodeTest, TheValueShownIsKeptInOneValueAttributeAsAttributesComeAndGo) {
  // Counts the attributes named "Value", since a lookup by name alone wouldn't reveal that a
  // second one had been added.
  auto values = [](const CXpNode* node) {
    return std::count_if(node->GetAttributes().begin(), node->GetAttributes().end(),
                         [](const CXAttribute* a) { return a->GetNameView() == XStringView(u"Value"); });
  };
  // U16 has no "Value" in the description, so the first write has to add the attribute; the second
  // has to find that one again.
  CXpNode* added = Node(u"U16");
  CXpNode* described = Node(u"Long");  // the description gives it one
  for (CXpNode* node : {added, described}) {
    SCOPED_TRACE(XToUtf8(node->GetName()));
    node->SetValueAttribute(u"1");
    node->SetValueAttribute(u"2");
    EXPECT_EQ(node->GetAttribute(u"Value"), u"2");
    // Removing the first attribute moves the others down one place. A position remembered from the
    // earlier writes would now point at a wrong attribute or past the end, so the next write must
    // still reach "Value".
    node->DeleteAttribute(node->GetAttributes().front());
    node->SetValueAttribute(u"3");
    EXPECT_EQ(node->GetAttribute(u"Value"), u"3");
    EXPECT_EQ(values(node), 1);
    // Now the attribute written before is gone altogether, and a new "Value" stands behind two
    // others. The write has to land in that one, leave "Min" at 0 and add no second "Value".
    node->ClearAttributes();
    node->AddAttribute(u"Min", u"0");
    node->AddAttribute(u"Max", u"9");
    node->AddAttribute(u"Value", u"old");
    node->SetValueAttribute(u"4");
    EXPECT_EQ(node->GetAttribute(u"Value"), u"4");
    EXPECT_EQ(node->GetAttribute(u"Min"), u"0");
    EXPECT_EQ(values(node), 1);
  }
}

TEST_F(NodeTest, EnumerationAndBoolTexts) {
  const CXpNode* e8 = Node(u"E8");
  // The highest position, not the number of items: four colours give 3, so 4 is the first position
  // out of range.
  EXPECT_EQ(e8->GetEnumMax(), 3);
  EXPECT_EQ(e8->GetEnumText(1), u"Green");
  EXPECT_EQ(e8->GetEnumText(2), u"Blue");  // no description: the element name
  EXPECT_EQ(e8->GetEnumText(4), u"Enum out of range");
  EXPECT_EQ(e8->GetEnumItemText(e8->GetEnumDef(), 3), u"Black");
  EXPECT_EQ(e8->GetEnumItemText(e8->GetEnumDef(), -1), u"Enum out of range");
  // A getter for another kind of node answers with a fixed message instead of an empty text.
  EXPECT_EQ(e8->GetDEnumText(1), u"No DEnum type");
  EXPECT_EQ(e8->GetBoolText(true), u"Node isn't Bool type");
  EXPECT_EQ(Node(u"U16")->GetEnumText(0), u"Node isn't Enum type");

  const CXpNode* dyn = Node(u"Dyn");
  // The loaded Value is the item name "High"; its DValue is the constant MY_CONST, so the node
  // holds 12, while the item's position is 1.
  EXPECT_EQ(dyn->GetDEnum(), 12);
  EXPECT_EQ(dyn->GetValueAsDouble(), 12.0);  // the number, not the position
  EXPECT_EQ(dyn->GetValueText(), u"high");
  EXPECT_EQ(dyn->GetDEnumText(10), u"low");
  EXPECT_EQ(dyn->GetDEnumText(0), u"none");
  EXPECT_EQ(dyn->GetDEnumText(11), u"DEnum out of range");
  // On a node of this kind the position getter reports a range error, not the wrong-type message
  // that U16 gives.
  EXPECT_EQ(dyn->GetEnumText(0), u"Enum out of range");

  const CXpNode* flag = Node(u"Flag");
  EXPECT_EQ(flag->GetBoolText(false), u"FALSE");
  EXPECT_EQ(flag->GetBoolText(true), u"TRUE");
  const CXpNode* marked = Node(u"Marked");
  EXPECT_EQ(marked->GetBoolText(false), u"Vypnuto");
  EXPECT_EQ(marked->GetBoolText(true), u"Zapnuto");
  // With no element after "Last", the marked text itself is shown for true. Parsing doesn't mirror
  // that: the same text is refused below.
  const CXpNode* last = Node(u"MarkedLast");
  EXPECT_EQ(last->GetBoolText(true), u"Posledni");
  int64_t v = -1;
  EXPECT_FALSE(last->ParseBoolText(u"Posledni", v));
  // Bool texts match without regard to case, for the "Strings" texts as well as for TRUE and
  // FALSE; enumeration texts are case sensitive, as "green" shows further down.
  EXPECT_TRUE(marked->ParseBoolText(u"zapnuto", v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(flag->ParseBoolText(u"false", v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(flag->ParseBoolText(u"maybe", v));
}

TEST_F(NodeTest, ValueAsDouble) {
  EXPECT_TRUE(std::isnan(Node(u"Long")->GetValueAsDouble()));
  // NaN is unequal even to itself, so the result is compared by its bits; this also pins the sign
  // and payload, which isnan would not.
  EXPECT_EQ(std::bit_cast<uint64_t>(Node(u"Long")->GetValueAsDouble()), 0x7FF8000000000000u);
  CXpNode* u64 = Node(u"U64");
  Receive(u64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // Read as signed, the eight 0xFF bytes would give -1.0; the expected value shows that the
  // unsigned type is kept on the way to double.
  EXPECT_EQ(u64->GetValueAsDouble(), 18446744073709551615.0);
  EXPECT_EQ(Node(u"Code")->GetValueAsDouble(), 12.0);
}

// ---------------------------------------------------------------- constants

TEST_F(NodeTest, NamedConstantsAndEnumerationSizes) {
  const CXpNode* node = Node(u"Code");
  // A failed case with a nonzero number still has its output checked, which is how "12abc" says
  // that the leading 12 is stored although the parse fails.
  struct Case {
    const char16_t* Text;
    bool SignedOk;
    int64_t Signed;
    bool UnsignedOk;
    uint64_t Unsigned;
  };
  // The signed and unsigned parsers differ on purpose in this table: hexadecimal and suffixed
  // constants pass the unsigned one alone, while negative numbers, the empty constant and the
  // "_max - 1" form pass the signed one alone. "Colors_max - 1" is 4 - 1 = 3, and an enumeration
  // without items gives 0, not -1.
  const Case cases[] = {
      {u"", true, 0, true, 0},
      {u"42", true, 42, true, 42},
      {u"-7", true, -7, false, 0},
      {u"0x1F", false, 0, true, 31},
      {u"MY_CONST", true, 12, true, 12},
      {u"HEX", false, 0, true, 0x80},
      {u"PLAIN", true, 20, true, 20},  // a constant without suffix is read whole
      {u"SUFFIXED", false, 0, true, 20},
      {u"LONG", false, 0, true, 20},
      {u"EMPTY", true, 0, false, 0},
      {u"UNKNOWN", false, 0, false, 0},
      {u"LOOP", false, 0, false, 0},
      {u"PING", false, 0, false, 0},
      {u"Colors_max - 1", true, 3, false, 0},
      {u"Empty_max - 1", true, 0, false, 0},
      {u"_max - 1", false, 0, false, 0},
      {u"12abc", false, 12, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Text));
    // The starting values appear in no case, so a parser that reports success without storing a
    // number is caught.
    int64_t s = -99;
    uint64_t u = 99;
    EXPECT_EQ(node->ParseSigned(c.Text, s), c.SignedOk);
    if (c.SignedOk || c.Signed != 0) {
      EXPECT_EQ(s, c.Signed);
    }
    EXPECT_EQ(node->ParseUnsigned(c.Text, u), c.UnsignedOk);
    if (c.UnsignedOk || c.Unsigned != 0) {
      EXPECT_EQ(u, c.Unsigned);
    }
  }
  // The same resolution is used when a node is loaded: Value "MY_CONST" became 12 and Max "HEX"
  // became 0x80.
  EXPECT_EQ(node->GetU64(), 12u);
  EXPECT_EQ(node->GetU64Max(), 0x80u);
}

TEST_F(NodeTest, EnumerationNamesAndTexts) {
  const CXpNode* e8 = Node(u"E8");
  struct Case {
    const char16_t* Text;
    bool NameOk;
    int64_t Name;
    bool TextOk;
    int64_t Text2;
  };
  // A number is accepted up to the last position, 3, so "4" fails. "Blue" has no description and
  // is found by its element name in both parsers.
  const Case cases[] = {
      {u"", true, 0, true, 0},      {u"2", true, 2, true, 2},
      {u"4", false, 0, false, 0},   {u"Colors_max - 1", true, 3, true, 3},
      {u"Green", true, 1, true, 1}, {u"Blue", true, 2, true, 2},
      {u"Black", true, 3, true, 3}, {u"green", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Text));
    int64_t v = -1;
    EXPECT_EQ(e8->ParseEnumName(c.Text, v), c.NameOk);
    if (c.NameOk) {
      EXPECT_EQ(v, c.Name);
    }
    // Set back to -1 so that the second parser's result can't be mistaken for the first one's, and
    // so that the untouched value can be checked when it fails.
    v = -1;
    EXPECT_EQ(e8->ParseEnumText(c.Text, v), c.TextOk);
    if (c.TextOk) {
      EXPECT_EQ(v, c.Text2);
    } else {
      EXPECT_EQ(v, -1) << "a failed parse leaves the value";
    }
  }
  const CXpNode* dyn = Node(u"Dyn");
  int64_t v = 0;
  // The name parser looks for the element name "Low", the text parser for the description "high";
  // both give the item's number, 10 and 12, not its position.
  EXPECT_TRUE(dyn->ParseDEnumName(u"Low", v));
  EXPECT_EQ(v, 10);
  EXPECT_TRUE(dyn->ParseDEnumText(u"high", v));
  EXPECT_EQ(v, 12);
  EXPECT_TRUE(dyn->ParseDEnumText(u"", v));  // 0 is the number of "None"
  EXPECT_EQ(v, 0);
  v = 5;
  // 11 is inside the node's limits but belongs to no item, so it is refused and the 5 stays in
  // place.
  EXPECT_FALSE(dyn->ParseDEnumText(u"11", v));
  EXPECT_EQ(v, 5);
  // The way back from number to place in the list: 12 belongs to High, second in "Codes", so its
  // position is 1; 7 belongs to Huge, at position 4.
  int64_t position = -1;
  EXPECT_TRUE(dyn->FindDEnumItem(12, position));
  EXPECT_EQ(position, 1);
  // An item number written with a C suffix is the number, not 0.
  EXPECT_TRUE(dyn->ParseDEnumText(u"five", v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(dyn->ParseDEnumName(u"Huge", v));
  EXPECT_EQ(v, 7);
  EXPECT_TRUE(dyn->ParseDEnumText(u"5", v));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(dyn->GetDEnumText(5), u"five");
  EXPECT_TRUE(dyn->FindDEnumItem(7, position));
  EXPECT_EQ(position, 4);
}

// An item whose text names an element of "Conditions" (a constant as a
// number) is still that item when the user chooses it; numbers go on to be
// read where no item has the text.
TEST_F(NodeTest, AnItemsTextIsThatItemThoughItNamesAConstant) {
  // "EMPTY" is the text of Auto at position 1, but as a constant it reads as 0, which would choose
  // Off. "MY_CONST" is the text of the item numbered 5, but as a constant it is 12, the number of
  // the other item. Trying numbers before item texts would therefore pick the wrong item in both
  // cases.
  int64_t v = -1;
  EXPECT_TRUE(Node(u"Mode")->ParseEnumText(u"EMPTY", v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(Node(u"Mode")->ParseEnumText(u"0", v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(Node(u"Level")->ParseDEnumText(u"MY_CONST", v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(Node(u"Level")->ParseDEnumText(u"12", v));
  EXPECT_EQ(v, 12);
  // A name read from the description is a number first: the constant's 12.
  EXPECT_TRUE(Node(u"Level")->ParseDEnumName(u"MY_CONST", v));
  EXPECT_EQ(v, 12);
}

// ---------------------------------------------------------------- numbers in two locales

class NodeLocaleTest : public NodeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The locale is changed before the base SetUp, so the description too is loaded under the
  // decimal-comma locale, not just formatted and parsed there.
  void SetUp() override {
    // The text setlocale returns may be overwritten by its next call, so it is copied into a
    // string before the locale is changed.
    Saved = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, GetParam()) == nullptr) {
      // The skip leaves SetUp before the tree is loaded and the test body doesn't run, but
      // TearDown still does; Saved is already filled by then.
      GTEST_SKIP() << "locale " << GetParam() << " is not installed (scripts/install-deps.sh makes it)";
    }
    NodeTest::SetUp();
  }
  // The locale belongs to the whole process, so without this the tests that run afterwards would
  // inherit it.
  void TearDown() override { std::setlocale(LC_ALL, Saved.c_str()); }

  std::string Saved;
};

TEST_P(NodeLocaleTest, TheLocaleIsTheOneAsked) {
  // Guards the test itself: under the decimal-comma locale printf does print
  // a comma, so the tables below show the model does not use it.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
  // Any parameter other than "C" is expected to print a comma, so a further locale in the list
  // must be a decimal-comma one or this check needs changing.
  EXPECT_STREQ(buffer, std::string(GetParam()) == "C" ? "1.5" : "1,5");
}

TEST_P(NodeLocaleTest, FormatValue) {
  struct Case {
    const char16_t* Node;
    XpValue Value;
    const char16_t* Format;
    const char16_t* Text;
  };
  // The shown number is raw times Scale, set by Precision and Decimal: S16 turns 7 into 70 padded
  // to six places, and Dbl turns 1.25 into 2.500. A format is used when its conversion fits the
  // node's number; one that would make printf take other arguments, such as %s or %n, gives way to
  // the default. Text around the conversion is kept.
  const Case cases[] = {
      {u"U16", XpValue::FromU64(7), u"", u"7.0"},  // no "Decimal": width 0,
      {u"S16", XpValue::FromS64(7), u"", u"    70"},
      {u"S16", XpValue::FromS64(-7), u"", u"   -70"},
      {u"S16", XpValue::FromS64(7), u"%-*lld|", u"70    |"},
      {u"S16", XpValue::FromS64(7), u"%s", u"    70"},  // takes another argument: default used
      {u"S16", XpValue::FromS64(7), u"%n", u"    70"},
      {u"S16", XpValue::FromS64(7), u"%*.*lf", u"    70"},
      {u"S16", XpValue::FromS64(7), u"%100lld", u"    70"},  // literal width above 64
      {u"S16", XpValue::FromS64(7), u"[%*lld]", u"[    70]"},
      {u"U32Scaled", XpValue::FromU64(99), u"", u"6.93"},
      {u"U32Scaled", XpValue::FromU64(99), u"%*.*lf V", u"6.93 V"},
      {u"U32Scaled", XpValue::FromU64(99), u"%*.*lf \u00B0C", u"6.93 \u00B0C"},
      {u"S32Scaled", XpValue::FromS64(-123), u"", u"-12.3"},
      {u"Flt", XpValue::FromDouble(2.25), u"", u"    2.25"},
      {u"Flt", XpValue::FromDouble(2.25), u"%*.*e", u"2.25e+00"},
      {u"Dbl", XpValue::FromDouble(1.25), u"", u"2.500"},
      {u"U64", XpValue::FromU64((uint64_t{1} << 32) + 1), u"", u"4294967297"},
      {u"U64", XpValue::FromU64(UINT64_MAX), u"", u"18446744073709551615"},
      {u"S64", XpValue::FromS64(INT64_MIN), u"", u"-9223372036854775808"},
      {u"Date", XpValue::FromS64(1359714030), u"", u"01/02/2013 10:20:30"},
      {u"Dur", XpValue::FromS64(3725), u"", u"1:02:05"},
      {u"E8", XpValue::FromS64(0), u"", u"Red"},
      {u"Flag", XpValue::FromU64(1), u"", u"TRUE"},
      {u"Long", XpValue::FromText(u"text"), u"", u"text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Node) + " " + XToUtf8(c.Format));
    EXPECT_EQ(Node(c.Node)->FormatValue(c.Value, c.Format), c.Text);
  }
}

TEST_P(NodeLocaleTest, ParseValueText) {
  struct Case {
    const char16_t* Node;
    const char16_t* Text;
    bool Ok;
    uint64_t Bits;
  };
  const auto bitsOf = [](double d) { return std::bit_cast<uint64_t>(d); };
  // Parsing divides by Scale, rounds and then checks the limits: 71 / 0.07 is about 1014.3, above
  // 1000, and -32768 / 10 gives -3277. Durations go by the 32-bit field instead of the node's Max:
  // 1193046:28:15 is 4294965600 + 1680 + 15 = 4294967295 and passes, one second more fails.
  const Case cases[] = {
      {u"U16", u"1000", true, 1000},
      {u"U16", u"1001", false, 0},
      {u"U16", u"0x10", true, 16},
      {u"U16", u"abc", false, 0},
      {u"U16", u"1.5", false, 0},
      {u"U32Scaled", u"7", true, 100},    // 7 / 0.07, rounded
      {u"U32Scaled", u"6.93", true, 99},  // the text 99 is shown as
      {u"U32Scaled", u"6,93", false, 0},  // never the user's decimal comma
      {u"U32Scaled", u"-1", false, 0},
      {u"U32Scaled", u"71", false, 0},  // 1014 is above the maximum
      {u"S32Scaled", u"-12.3", true, static_cast<uint64_t>(int64_t{-123})},
      {u"S32Scaled", u"100", true, 1000},
      {u"S32Scaled", u"100.1", false, 0},
      {u"S16", u"70", true, 7},
      {u"S16", u"-32768", true, static_cast<uint64_t>(int64_t{-3277})},
      {u"S64", u"-9223372036854775808", true, static_cast<uint64_t>(INT64_MIN)},
      {u"U64", u"18446744073709551615", true, UINT64_MAX},
      {u"Flt", u"1.5", true, bitsOf(1.5)},
      {u"Flt", u"1e2", true, bitsOf(100.0)},
      {u"Flt", u"100.5", false, 0},
      {u"Flt", u"1,5", false, 0},
      {u"Flt", u"nan", false, 0},
      {u"Dbl", u"3", true, bitsOf(1.5)},
      {u"Date", u"01/02/2013 10:20:30", true, 1359714030},
      {u"Dur", u"1:00:00", true, 3600},
      // The 32-bit wire field holds durations up to 2^32 - 1 seconds.
      {u"Dur", u"4294967295", true, 4294967295},
      {u"Dur", u"1193046:28:15", true, 4294967295},
      {u"Dur", u"4294967296", false, 0},
      {u"Dur", u"1193046:28:16", false, 0},
      {u"Dur", u"9999999999", false, 0},
      {u"Dur", u"49710:06:28:16", false, 0},
      {u"E8", u"Black", true, 3},
      {u"Flag", u"true", true, 1},
      {u"Dyn", u"low", true, 10},
      {u"Dyn", u"five", true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Node) + " '" + XToUtf8(c.Text) + "'");
    // The odd starting value matches no case, so a parse that succeeds without storing a result
    // fails the comparison of the bits.
    XpValue v = XpValue::FromU64(0xDEAD);
    EXPECT_EQ(Node(c.Node)->ParseValueText(c.Text, v), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(v.Bits, c.Bits);
    }
  }
  XpValue text;
  EXPECT_TRUE(Node(u"Short")->ParseValueText(u"any text", text));
  EXPECT_EQ(text.Text, u"any text");
}

TEST_P(NodeLocaleTest, LoadedRealsUseTheDecimalPoint) {
  const CXpNode* flt = Node(u"Flt");
  // A conversion that followed the locale would stop at the point under the decimal-comma one and
  // load -10 instead of -10.5.
  EXPECT_EQ(flt->GetDoubleMin(), -10.5);
  double d = 0;
  EXPECT_TRUE(ParseDouble(u"-2.5e-1", d));
  EXPECT_EQ(d, -0.25);
  EXPECT_FALSE(ParseDouble(u"2,5", d));
  // As with "12abc" in the integer parsers, the part before the bad character is stored although
  // the parse fails, so callers have to look at the result before using the number.
  EXPECT_EQ(d, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Locales, NodeLocaleTest, ::testing::Values("C", "cs_CZ.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold letters, digits and underscores, so the locale
                           // name with its dot and hyphen can't serve directly. Every locale but
                           // "C" gets the same name here, and a third one would need a name of its
                           // own.
                           return std::string(info.param) == "C" ? std::string("C")
                                                                 : std::string("DecimalComma");
                         });

// ---------------------------------------------------------------- 64-bit scaling, widths

TEST(NodeFormat, SixtyFourBitScalingAndWidths) {
  struct Case {
    const char* Attributes;
    XpValue Value;
    const char16_t* Text;
  };
  // Whole-number scales work in 64-bit integers: (2^63 + 1) * 3 wraps to 2^63 + 3, and UINT64_MAX
  // times 1.0 keeps every digit, which a double couldn't hold. Fractional scales drop the rest
  // toward zero, so -3.5 shows as -3. Results beyond the type are held at its end: 5 * -1 is 0 for
  // an unsigned node, and 1e300 gives the largest signed value.
  const Case cases[] = {
      {"CommType=\"VT_U64\" Scale=\"0.5\" Precision=\"0\"", XpValue::FromU64((uint64_t{1} << 32) + 1),
       u"2147483648"},
      {"CommType=\"VT_U64\" Scale=\"1.0\" Precision=\"0\"", XpValue::FromU64(UINT64_MAX),
       u"18446744073709551615"},
      {"CommType=\"VT_U64\" Scale=\"3\" Precision=\"0\"", XpValue::FromU64((uint64_t{1} << 63) + 1),
       u"9223372036854775811"},  // wraps as 64-bit integer arithmetic
      {"CommType=\"VT_U64\" Scale=\"2\" Precision=\"1\" Decimal=\"0\"", XpValue::FromU64(3), u"6.0"},
      {"CommType=\"VT_U32\" Scale=\"-1\" Precision=\"0\"", XpValue::FromU64(5), u"0"},
      {"CommType=\"VT_S64\" Scale=\"2\" Precision=\"0\"", XpValue::FromS64(-(int64_t{1} << 62) - 1),
       u"9223372036854775806"},
      {"CommType=\"VT_S64\" Scale=\"0.5\" Precision=\"0\"", XpValue::FromS64(-7), u"-3"},
      {"CommType=\"VT_S32\" Scale=\"1e300\" Precision=\"0\"", XpValue::FromS64(5), u"9223372036854775807"},
      {"CommType=\"VT_S32\" Precision=\"0\" Decimal=\"1000\"", XpValue::FromS64(1), nullptr},
      {"CommType=\"VT_S32\" Precision=\"1000\" Decimal=\"0\"", XpValue::FromS64(1), nullptr},
      {"CommType=\"VT_S32\" Precision=\"0\" Decimal=\"-1000\"", XpValue::FromS64(1), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Attributes);
    CXpTree tree;
    ASSERT_EQ(xptest::Load(tree, Describe(std::string("<N ") + c.Attributes + "/>")), XPL_OK);
    const XString text = tree.FindNode(u"Param.N")->FormatValue(c.Value);
    if (c.Text != nullptr) {
      EXPECT_EQ(text, c.Text);
    } else {
      // Held to 64 characters of field or digits.
      EXPECT_GE(text.size(), 64u);
      // A field of 64 makes 64 characters; 64 decimals make 66, with the leading digit and the
      // point.
      EXPECT_LE(text.size(), 66u);
    }
  }
}

// ---------------------------------------------------------------- times

TEST(NodeTime, ParseTime) {
  struct Case {
    const char16_t* Text;
    bool Ok;
    int64_t Seconds;
  };
  // The first field may be any size, so 100:59 is 6059 seconds, while the later ones need two
  // digits and stay below 60, or below 24 for hours after days. Four fields are the most:
  // 1:02:03:04 is 86400 + 7200 + 180 + 4 = 93784. A day count too large for the result fails
  // instead of wrapping.
  const Case cases[] = {
      {u"45", true, 45},         {u"1:05", true, 65},
      {u"2:00:00", true, 7200},  {u"1:00:00:00", true, 86400},
      {u"100:59", true, 6059},   {u"1:02:03:04", true, 93784},
      {u"1:5", false, 0},        {u"1:60", false, 0},
      {u"1:60:00", false, 0},    {u"1:24:00:00", false, 0},
      {u"1:00:00:60", false, 0}, {u"0:00:00:00:00", false, 0},
      {u"a:00", false, 0},       {u"1:0x", false, 0},
      {u"-1", false, 0},         {u"99999999999999999999:00:00:00", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Text));
    int64_t v = 0;
    EXPECT_EQ(ParseTime(c.Text, v), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(v, c.Seconds);
    }
  }
}

TEST(NodeTime, ParseAndFormatDateTime) {
  struct Case {
    const char16_t* Text;
    bool Ok;
    int64_t Seconds;
  };
  // The day comes before the month, and a date needs its time of day. A plain number is taken as
  // seconds and held at the 32-bit maximum, so 4294967296 succeeds as 4294967295, whereas a date
  // before 1970 is refused.
  const Case cases[] = {
      {u"01/02/2013 10:20:30", true, 1359714030},
      {u"1359714030", true, 1359714030},
      {u"01/01/1970 00:00:00", true, 0},
      {u"1/2/2013", false, 0},
      {u"01/02/2013 10-20:30", false, 0},
      {u"01/02/2013", false, 0},
      {u"0a/02/2013 10:20:30", false, 0},
      {u"31/12/1969 23:59:59", false, 0},
      {u"12:30", false, 0},
      {u"4294967296", true, 4294967295},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(XToUtf8(c.Text));
    int64_t v = 0;
    EXPECT_EQ(ParseDateTime(c.Text, v), c.Ok);
    if (c.Ok) {
      EXPECT_EQ(v, c.Seconds);
    }
  }
  EXPECT_EQ(FormatDateTime(1359714030), u"01/02/2013 10:20:30");
  EXPECT_EQ(FormatDateTime(0), u"01/01/1970 00:00:00");
  // 2^50 seconds lies millions of years ahead; the result is an empty text, not a wrapped date.
  EXPECT_EQ(FormatDateTime(int64_t{1} << 50), u"");
}

TEST(NodeTime, FormatTimeByWidth) {
  struct Case {
    int Width;
    int64_t Seconds;
    const char16_t* Text;
  };
  // Width is the number of colons, from 0 for plain seconds to 3 for days. The leading field takes
  // whatever remains, so 3725 seconds at width 1 is 62:05, and leading zero fields are still
  // written.
  const Case cases[] = {
      {0, 3725, u"3725"},
      {1, 3725, u"62:05"},
      {2, 3725, u"1:02:05"},
      {3, 93784, u"1:02:03:04"},
      {3, 5, u"0:00:00:05"},
      {5, 3725, XpTextUnknownTimeFormat},
      {-1, 1, XpTextUnknownTimeFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Width);
    // The width comes from the node's Decimal attribute, so each case loads a tree of its own.
    CXpTree tree;
    ASSERT_EQ(xptest::Load(
                  tree, Describe("<T CommType=\"VT_TIME32\" Decimal=\"" + std::to_string(c.Width) + "\"/>")),
              XPL_OK);
    EXPECT_EQ(tree.FindNode(u"Param.T")->FormatTime(c.Seconds), c.Text);
  }
}

// ---------------------------------------------------------------- copies

TEST(NodeCopy, CloneCopiesEveryFieldAndTheText) {
  CXpTree tree;
  ASSERT_EQ(xptest::Load(tree, Describe("<G><T CommType=\"VT_SSTRING\" Value=\"abc\" Desc_A=\"Name\"/></G>")),
            XPL_OK);
  const CXpNode* group = tree.FindNode(u"Param.G");
  // The group is cloned, not the text node, so the checks cover nodes reached through their
  // parent. The caller owns the clone, and t points into it, so copy has to outlive t.
  std::unique_ptr<CXNode> copy(group->Clone());
  auto* t = dynamic_cast<CXpNode*>(copy->FindChild(u"T"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetType(), XPT_TEXT);
  EXPECT_EQ(t->GetValue().Text, u"abc");
  EXPECT_EQ(t->GetPath(), u"Param.G.T");
  EXPECT_EQ(t->GetDesc(), u"Name");
  EXPECT_EQ(t->GetSize(), 32u);

  // In contrast to Clone, CreateNew gives a node of the same class without any of the source's
  // content: no tree, no parameter index and no description.
  std::unique_ptr<CXElement> fresh(t->CreateNew());
  auto* blank = dynamic_cast<CXpNode*>(fresh.get());
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->GetTree(), nullptr);
  EXPECT_EQ(blank->GetParamIndex(), -1);
  EXPECT_EQ(blank->GetFlags(), 0x47);
  EXPECT_EQ(blank->GetDesc(), u"");
}

}  // namespace
