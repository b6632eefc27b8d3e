// A small device description for the window tests: one section of every
// value type (with a read-only parameter, a dynamic enumeration and a bool
// whose TRUE/FALSE texts are missing), a section of many parameters, and
// nested sections; written as UTF-16LE with its byte-order mark.
#pragma once

#include <QString>
#include <fstream>
#include <string>

namespace testdesc {

// Builds one parameter element as a self-closing tag. The arguments go in unescaped, so a quote,
// an ampersand or a less-than sign in one of them would make the description ill-formed XML.
inline QString leaf(const QString &name, const QString &desc, const QString &commType, const QString &code,
                    const QString &extra = {}) {
  // The arg overload taking several strings replaces all five places in one pass, so a "%1" inside
  // an inserted text stays as it is; chained single calls would replace it again.
  return QString("<%1 Desc_A=\"%2\" CommType=\"%3\" CommCode=\"%4\" %5/>")
      .arg(name, desc, commType, code, extra);
}

// Builds the whole description. A bulkCount of 0 or less leaves the Bulk section empty. Bulk codes
// start at 100 and the nested sections use 200 to 203, so counts up to 100 keep every CommCode
// distinct.
inline QString text(int bulkCount = 30) {
  QString bulk;
  for (int i = 0; i < bulkCount; i++) {
    // For i = 7 this gives element B7 with CommCode 107 and Default 7.
    bulk += leaf(QString("B%1").arg(i), QString("Byte %1").arg(i), "VT_U8", QString::number(100 + i),
                 QString("Min=\"0\" Max=\"255\" Default=\"%1\"").arg(i));
  }
  // Adjacent literals join before any + is applied, so the pieces between two leaf calls form one
  // string. Color's range 0 to 3 matches the four eColor entries, which have no DValue, while
  // Level's default 20 is the DValue of LevelMid. Z is written by hand because leaf always emits a
  // Desc_A, and this parameter has to lack one.
  return QString(
             "<root>"
             "<Conditions><VERINFO_DATA_VERSION DValue=\"4\"/><VERINFO_NVDATA_VERSION "
             "DValue=\"2\"/></Conditions>"
             "<Definitions>"
             "<Implicit><FALSE Desc_A=\"Off\"/><TRUE Desc_A=\"On\"/></Implicit>"
             "<Manual/>"
             "<Enum>"
             "<eColor><ColRed Desc_A=\"Red\"/><ColGreen Desc_A=\"Green\"/><ColBlue Desc_A=\"Blue\"/>"
             "<ColBlack Desc_A=\"Black\"/></eColor>"
             "<eLevel><LevelLow DValue=\"10\" Desc_A=\"Low\"/><LevelMid DValue=\"20\" Desc_A=\"Middle\"/>"
             "<LevelHigh DValue=\"30\" Desc_A=\"High\"/></eLevel>"
             "</Enum>"
             "<Automatic/>"
             "</Definitions>"
             "<Parameters><Param>"
             "<Language Desc_A=\"Language\" CommType=\"VT_U8\" CommCode=\"0\" Min=\"0\" Max=\"3\"/>"
             "<Values>") +
         leaf("U16", "Unsigned 16", "VT_U16", "1",
              "Unit_A=\"rpm\" Min=\"0\" Max=\"60000\" Default=\"1000\"") +
         leaf("S32", "Signed 32", "VT_S32", "2", "Min=\"-2000000\" Max=\"2000000\" Default=\"-5\"") +
         leaf("Flt", "Single", "VT_FLT32", "3",
              "Unit_A=\"V\" Min=\"-1000\" Max=\"1000\" Precision=\"2\" Decimal=\"0\"") +
         leaf("Flag", "Flag", "VT_BOOL", "4", "Type=\"bool_t\" Default=\"TRUE\"") +
         leaf("Bare", "Flag without texts", "VT_BOOL", "5", "Type=\"bool_t\" Mark=\"NoSuchText\"") +
         leaf("Color", "Colour", "VT_ENUM8", "6",
              "Type=\"eColor\" Min=\"0\" Max=\"3\" Default=\"ColGreen\"") +
         leaf("Level", "Level", "VT_DENUM8", "7", "Type=\"eLevel\" Min=\"0\" Max=\"100\" Default=\"20\"") +
         leaf("Stamp", "Time stamp", "VT_DATETIME32", "8",
              "Min=\"0\" Max=\"2147483647\" Default=\"1359714030\"") +
         leaf("Span", "Duration", "VT_TIME32", "9",
              "Min=\"0\" Max=\"2147483647\" Default=\"3725\" Decimal=\"2\"") +
         leaf("Name", "Name", "VT_SSTRING", "10", "Default=\"Test device\"") +
         leaf("Serial", "Serial number", "VT_U32", "11",
              "ReadOnly=\"TRUE\" Min=\"0\" Max=\"4294967295\" Default=\"123456\"") +
         leaf("Secret", "Secret", "VT_U8", "12", "Secret=\"TRUE\" Min=\"0\" Max=\"255\" Default=\"42\"") +
         "</Values>"
         "<Bulk>" +
         bulk +
         "</Bulk>"
         "<Outer><Inner1>" +
         leaf("X", "X", "VT_U8", "200", "Min=\"0\" Max=\"9\"") + "</Inner1><Inner2>" +
         leaf("Y", "Y", "VT_U8", "201", "Min=\"0\" Max=\"9\"") + "</Inner2></Outer>" + "<Outer2><Inner3>" +
         leaf("W", "W", "VT_U8", "203", "Min=\"0\" Max=\"9\"") + "</Inner3></Outer2>" +
         "<Other><Z CommType=\"VT_U8\" CommCode=\"202\" Min=\"0\" Max=\"9\"/></Other>" +
         "</Param></Parameters>"
         "<Strings><Title Desc_A=\"Test\"/></Strings>"
         "</root>";
}

// Writes the text as UTF-16LE after FF FE.
inline bool write(const std::string &path, const QString &xml) {
  // Binary mode keeps the library from expanding a 0x0A byte, which would shift every following
  // UTF-16 unit.
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(0xFF));
  out.put(static_cast<char>(0xFE));
  for (QChar c : xml) {
    // Low byte first: U+0041 becomes 41 00. A QChar is one UTF-16 unit, so surrogate pairs pass
    // through as two units.
    out.put(static_cast<char>(c.unicode() & 0xFF));
    out.put(static_cast<char>(c.unicode() >> 8));
  }
  // Stream errors stick, so this one test also catches a failed open or an earlier failed put.
  return static_cast<bool>(out);
}

}  // namespace testdesc
