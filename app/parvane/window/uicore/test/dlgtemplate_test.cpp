// Template images byte for byte, the reader, and the writers' limit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dialogtemplates.h"
#include "dlgtemplate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds expected images: hex words as written in a dump, texts as UTF-16LE.
struct Image {
  Bytes bytes;
  // Returns the image itself, so that bytes and texts can be chained in the order they lie in
  // memory.
  Image &hex(std::initializer_list<uint8_t> b) {
    bytes.insert(bytes.end(), b);
    return *this;
  }
  // Writes each unit low byte first and ends with a zero unit, so "Close" takes 12 bytes. Padding
  // is not added; the caller appends it with hex.
  Image &text(std::u16string_view t) {
    for (char16_t c : t) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return *this;
  }
};

Bytes written(const DlgTemplateBuffer &buffer) { return Bytes(buffer.data(), buffer.data() + buffer.size()); }

// The null title selects the default "Parameter tree". The header takes 22 bytes: style 0x80CA0080
// low byte first, extended style, item count 3, position, size 428 by 365 (0x01AC, 0x016D), and
// zero units for menu and class.
TEST(DlgTemplate, MainDialogImageByteForByte) {
  DlgTemplateBuffer buffer;
  ASSERT_TRUE(WriteParamTreeTemplate(buffer, nullptr));
  Image want;
  want.hex({0x80, 0x00, 0xCA, 0x80, 0, 0, 0, 0, 0x03, 0x00, 0, 0, 0, 0, 0xAC, 0x01, 0x6D, 0x01, 0, 0, 0, 0})
      .text(u"Parameter tree");  // 52 bytes: already on a 4-byte boundary
  // An item has 22 bytes before its title: style, extended style, x 371 (0x0173), y 344 (0x0158),
  // 50 by 14, id 2, then 0xFFFF and the button atom 0x80. The title and a zero data size follow:
  // 52 + 22 + 12 + 2 = 88.
  want.hex({0x00, 0x00, 0x01, 0x50, 0,    0,    0,    0,    0x73, 0x01, 0x58,
            0x01, 0x32, 0x00, 0x0E, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x80, 0x00})
      .text(u"Close")
      .hex({0, 0});  // ends at 88
  want.hex({0x00, 0x00, 0x01, 0x50, 0,    0,    0,    0,    0x08, 0x00, 0x5F,
            0x01, 0x50, 0x00, 0x18, 0x00, 0x1A, 0x04, 0xFF, 0xFF, 0x82, 0x00})
      .text(u"Single expand: ")
      .hex({0, 0});  // ends at 144
  // The empty title is a single zero unit and no padding follows the last item, so the image ends
  // at 144 + 22 + 2 + 2 = 170.
  want.hex({0x03, 0x00, 0x01, 0x50, 0,    0,    0,    0,    0x44, 0x00, 0x5E, 0x01, 0x14,
            0x00, 0x0A, 0x00, 0x1B, 0x04, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(written(buffer), want.bytes);
  EXPECT_FALSE(buffer.overflowed());
}

TEST(DlgTemplate, EntriesStartOnFourByteBoundaries) {
  DlgTemplateBuffer buffer;
  ASSERT_NE(WriteDlgTemplate({0, 0, 10, 10}, 0x80CA0080, buffer, u"A"), nullptr);  // header ends at 26
  ASSERT_TRUE(WriteDlgItemTemplate(7, 0x50000000, u"B", buffer, DLG_STATIC, {1, 2, 3, 4}));
  // Two padding bytes, then the entry at 28; its title "B" and the data size end it at 54.
  ASSERT_EQ(buffer.size(), 28u + 22 + 4 + 2);
  EXPECT_EQ(buffer.data()[26], 0);
  EXPECT_EQ(buffer.data()[27], 0);
  // The id lies 16 bytes into an item, after two 4-byte styles and four 2-byte coordinates.
  EXPECT_EQ(buffer.data()[28 + 16], 7);
  // 56 is a multiple of 4, so this entry follows the first without padding.
  ASSERT_TRUE(WriteDlgItemTemplate(8, 0x50000000, nullptr, buffer, DLG_EDIT, {1, 2, 3, 4}));
  EXPECT_EQ(buffer.size(), 56u + 22 + 2 + 2);  // no title: one zero unit, then the data size
  EXPECT_EQ(buffer.data()[56 + 16], 8);
  EXPECT_EQ(buffer.data()[8], 2);  // item count
}

TEST(DlgTemplate, ResettingStartsAFreshImage) {
  DlgTemplateBuffer buffer;
  ASSERT_TRUE(WriteEditNumTemplate(buffer));
  // The buffer is reused without being cleared: the ten numeric controls must be gone and only the
  // two buttons remain. An empty title selects the default, as a null one does.
  ASSERT_TRUE(WriteParamSelectTemplate(buffer, u""));
  DlgTemplate t;
  ASSERT_EQ(ParseDlgTemplate(buffer.data(), buffer.size(), t).status, DLGP_OK);
  EXPECT_EQ(t.title, u"Select parameter");
  EXPECT_EQ(t.items.size(), 2u);
}

// Every dialog's template read back: size, title, each control in order.
struct Expected {
  const char *name;
  // A plain function pointer, so writers that need a further argument are wrapped by the small
  // functions below.
  bool (*write)(DlgTemplateBuffer &);
  uint32_t style;
  int cx, cy;
  std::u16string title;
  std::vector<DlgItem> items;  // style, exStyle, x, y, cx, cy, id, atom, title
};

bool writeEnum37(DlgTemplateBuffer &b) { return WriteEditEnumTemplate(b, EnumListHeight(3)); }
bool writeTree(DlgTemplateBuffer &b) { return WriteParamTreeTemplate(b, u"My device"); }
bool writeSelect(DlgTemplateBuffer &b) { return WriteParamSelectTemplate(b, nullptr); }

// What lies below a list moves with its height. In the enum dialog the list ends at 14 + 37 = 51,
// the buttons stand at 54 and the dialog is 54 + 14 + 3 = 71 high; the bool list of 20 gives 37
// and 54 in the same way.
const Expected kDialogs[] = {
    {"numeric",
     WriteEditNumTemplate,
     0x80880080,
     159,
     66,
     u"My dialog box",
     {{0x50810080, 0, 3, 33, 153, 14, 202, DLG_EDIT, u""},
      {0x50010001, 0, 107, 49, 50, 14, 1, DLG_BUTTON, u"OK"},
      {0x50010000, 0, 55, 49, 50, 14, 2, DLG_BUTTON, u"Storno"},
      {0x50010000, 0, 3, 49, 50, 14, 201, DLG_BUTTON, u"Clear"},
      {0x50000000, 0, 3, 3, 120, 8, 203, DLG_STATIC, u"name"},
      {0x50000000, 0, 3, 13, 15, 8, 204, DLG_STATIC, u"Min:"},
      {0x50000000, 0, 20, 13, 120, 8, 205, DLG_STATIC, u"min"},
      {0x50000000, 0, 3, 23, 15, 8, 206, DLG_STATIC, u"Max:"},
      {0x50000000, 0, 20, 23, 120, 8, 207, DLG_STATIC, u"max"},
      {0x50000002, 0, 120, 3, 36, 8, 208, DLG_STATIC, u"[?]"}}},
    // An enumeration whose highest index is 3: a list 37 units high.
    {"enum",
     writeEnum37,
     0x80880080,
     162,
     71,
     u"Edit ENum dialog box",
     {{0x50A10101, 0, 3, 14, 156, 37, 227, DLG_LISTBOX, u""},
      {0x50010001, 0, 109, 54, 50, 14, 1, DLG_BUTTON, u"OK"},
      {0x50010000, 0, 56, 54, 50, 14, 2, DLG_BUTTON, u"Storno"},
      {0x50010000, 0, 3, 54, 50, 14, 226, DLG_BUTTON, u"Clear"},
      {0x50000000, 0, 3, 3, 156, 8, 228, DLG_STATIC, u"name"}}},
    {"bool",
     WriteEditBoolTemplate,
     0x80880080,
     162,
     54,
     u"Edit Bool dialog box",
     {{0x50A10103, 0, 3, 14, 156, 20, 252, DLG_LISTBOX, u""},
      {0x50010001, 0, 109, 37, 50, 14, 1, DLG_BUTTON, u"OK"},
      {0x50010000, 0, 56, 37, 50, 14, 2, DLG_BUTTON, u"Storno"},
      {0x50010000, 0, 3, 37, 50, 14, 251, DLG_BUTTON, u"Clear"},
      {0x50000000, 0, 3, 3, 156, 8, 253, DLG_STATIC, u"name"}}},
    {"time",
     WriteEditTimeTemplate,
     0x80880080,
     159,
     82,
     u"My dialog box",
     {{0x50010001, 0, 107, 68, 50, 14, 1, DLG_BUTTON, u"OK"},
      {0x50010000, 0, 55, 68, 50, 14, 2, DLG_BUTTON, u"Storno"},
      {0x50000007, 0, 3, 3, 153, 31, 351, DLG_BUTTON, u"Datum"},
      {0x50800080, 0, 6, 13, 147, 14, 352, DLG_EDIT, u""},
      {0x50000007, 0, 3, 34, 153, 31, 353, DLG_BUTTON, u"Cas"},
      {0x50800080, 0, 6, 44, 147, 14, 354, DLG_EDIT, u""}}},
    {"tree",
     writeTree,
     0x80CA0080,
     428,
     365,
     u"My device",
     {{0x50010000, 0, 371, 344, 50, 14, 2, DLG_BUTTON, u"Close"},
      {0x50010000, 0, 8, 351, 80, 24, 1050, DLG_STATIC, u"Single expand: "},
      {0x50010003, 0, 68, 350, 20, 10, 1051, DLG_BUTTON, u""}}},
    {"select",
     writeSelect,
     0x80CA0080,
     220,
     260,
     u"Select parameter",
     {{0x50010000, 0, 163, 7, 50, 14, 1, DLG_BUTTON, u"OK"},
      {0x50010000, 0, 163, 28, 50, 14, 2, DLG_BUTTON, u"Close"}}},
};

TEST(DlgTemplate, EveryDialogReadsBackAsLaidOut) {
  for (const Expected &e : kDialogs) {
    SCOPED_TRACE(e.name);
    DlgTemplateBuffer buffer;
    ASSERT_TRUE(e.write(buffer));
    DlgTemplate t;
    const DlgParseResult r = ParseDlgTemplate(buffer.data(), buffer.size(), t);
    ASSERT_EQ(r.status, DLGP_OK);
    // Equal offsets show that the reader consumed the whole image and that nothing trails the last
    // control.
    EXPECT_EQ(r.offset, buffer.size());
    EXPECT_EQ(t.style, e.style);
    EXPECT_EQ(t.exStyle, 0u);
    EXPECT_EQ(t.x, 0);
    EXPECT_EQ(t.y, 0);
    EXPECT_EQ(t.cx, e.cx);
    EXPECT_EQ(t.cy, e.cy);
    EXPECT_EQ(t.title, e.title);
    // Must stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(t.items.size(), e.items.size());
    for (size_t i = 0; i < t.items.size(); i++) {
      SCOPED_TRACE(i);
      const DlgItem &a = t.items[i], &b = e.items[i];
      EXPECT_EQ(a.style, b.style);
      EXPECT_EQ(a.exStyle, 0u);
      EXPECT_EQ(a.x, b.x);
      EXPECT_EQ(a.y, b.y);
      EXPECT_EQ(a.cx, b.cx);
      EXPECT_EQ(a.cy, b.cy);
      EXPECT_EQ(a.id, b.id);
      EXPECT_EQ(a.classAtom, b.classAtom);
      EXPECT_EQ(a.title, b.title);
    }
  }
}

// The cases for 0, 1, 3 and 5 fit 12 * maximum + 1, so 3 gives 37. A maximum of -1 gives the same
// height as 0, and from 6 on the height is a fixed 56, which is less than the 61 for 5.
TEST(DlgTemplate, EnumListHeightRule) {
  const std::pair<int, int> cases[] = {{-1, 1}, {0, 1}, {1, 13}, {3, 37}, {5, 61}, {6, 56}, {20, 56}};
  for (auto [maximum, height] : cases) {
    SCOPED_TRACE(maximum);
    EXPECT_EQ(EnumListHeight(maximum), height);
  }
}

// Cuts the image at each length short of the full one, starting with no bytes at all. The header's
// item count promises ten controls, so a cut anywhere leaves something incomplete, and the
// reported offset must stay within the n bytes given.
TEST(DlgTemplate, ReaderStopsAtEveryTruncation) {
  DlgTemplateBuffer buffer;
  ASSERT_TRUE(WriteEditNumTemplate(buffer));
  for (size_t n = 0; n < buffer.size(); n++) {
    SCOPED_TRACE(n);
    DlgTemplate t;
    const DlgParseResult r = ParseDlgTemplate(buffer.data(), n, t);
    EXPECT_EQ(r.status, DLGP_TRUNCATED);
    EXPECT_LE(r.offset, n);
  }
}

TEST(DlgTemplate, ReaderRefusesWhatTheWritersNeverProduce) {
  DlgTemplateBuffer buffer;
  ASSERT_TRUE(WriteParamSelectTemplate(buffer, nullptr));
  const Bytes good = written(buffer);
  struct Case {
    const char *name;
    size_t at;
    uint8_t value;
  };
  // Each case spoils a valid image at one place. Menu and class are the units at 18 and 20, after
  // 8 bytes of styles, the count and four coordinates. The first item starts at 56, since "Select
  // parameter" takes 34 bytes after the 22 of the header; 0x41 at its byte 18 turns the 0xFFFF
  // before the atom into 0xFF41.
  const Case cases[] = {
      {"font bit", 0, 0xC0},       // style 0x80CA00C0: a font block would follow the title
      {"extended form", 2, 0xFF},  // with byte 3 below: signature 0xFFFF
      {"menu", 18, 1},
      {"class", 20, 1},
      {"control class by name", 56 + 18, 0x41},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.at] = c.value;
    // The signature is a 16-bit value at offset 2, so both of its bytes must change; in a plain
    // image they are the upper half of the style.
    if (c.at == 2) {
      bad[3] = 0xFF;
    }
    DlgTemplate t;
    EXPECT_EQ(ParseDlgTemplate(bad.data(), bad.size(), t).status, DLGP_UNSUPPORTED);
  }
}

TEST(DlgTemplate, WritersNeverPassTheLimit) {
  DlgTemplateBuffer buffer;
  ASSERT_NE(WriteDlgTemplate({0, 0, 100, 100}, 0x80CA0080, buffer, u"Full"), nullptr);
  const std::u16string title(40, u'x');  // 22 + 82 + 2 = 106 bytes an entry, 108 with padding
  int written = 0;
  // Ends only when the writer refuses an entry; the size check inside stops the test if the buffer
  // ever grows past its limit.
  while (WriteDlgItemTemplate(100 + written, 0x50000000, title.c_str(), buffer, DLG_STATIC, {0, 0, 1, 1})) {
    written++;
    ASSERT_LE(buffer.size(), DlgTemplateBuffer::kSize);
  }
  EXPECT_TRUE(buffer.overflowed());
  EXPECT_GT(written, 10);
  const size_t size = buffer.size();
  // Refused for good, even for an entry that would still fit.
  EXPECT_FALSE(WriteDlgItemTemplate(1, 0, nullptr, buffer, DLG_STATIC, {0, 0, 1, 1}));
  // A refused write leaves the size as it was.
  EXPECT_EQ(buffer.size(), size);
  DlgTemplate t;
  // The refused entries are not in the item count, so what was written before them still parses as
  // a complete template.
  ASSERT_EQ(ParseDlgTemplate(buffer.data(), buffer.size(), t).status, DLGP_OK);
  EXPECT_EQ(t.items.size(), static_cast<size_t>(written));

  // A title longer than the whole buffer: no header.
  const std::u16string huge(DlgTemplateBuffer::kSize, u'y');
  // kSize units need twice kSize bytes, so even an empty buffer cannot hold the title. The old
  // image is dropped all the same, and without a header the item below is refused too.
  EXPECT_EQ(WriteDlgTemplate({0, 0, 1, 1}, 0, buffer, huge.c_str()), nullptr);
  EXPECT_TRUE(buffer.overflowed());
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_FALSE(WriteDlgItemTemplate(1, 0, nullptr, buffer, DLG_STATIC, {0, 0, 1, 1}));
}

}  // namespace
