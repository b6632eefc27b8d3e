// Board configuration: a board's small block of typed values, converted
// between the configuration template "bloader.xml" (which boards and versions
// have which items), a user's XML data file and the binary configuration
// image the bootloader reads and writes.
//
// Binary image, little-endian, no padding: 0xA6 0x15, the configuration
// version, the items in template order in their types' widths, then the
// CRC-16/CCITT-FALSE of everything before it, low byte first.
//
// Every problem is thrown as one of the CBoardConfigExcp classes; callers
// catch the base and show GetMessage().
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "qelxml/qelxml.h"

// Base of the five board-configuration exceptions: a kind and a detail text.
class CBoardConfigExcp : public std::exception {
 public:
  explicit CBoardConfigExcp(std::string detail) : Detail(std::move(detail)) {}
  // The kind text, such as "XML error".
  virtual const char* GetKind() const = 0;
  // Kind, ": ", detail.
  std::string GetMessage() const { return std::string(GetKind()) + ": " + Detail; }
  const std::string& GetDetail() const { return Detail; }
  const char* what() const noexcept override { return Detail.c_str(); }

 private:
  std::string Detail;  // UTF-8
};

// The data file cannot be loaded, or its Board or Config element is wrong.
class CBoardConfigXMLErrorExcp : public CBoardConfigExcp {
 public:
  using CBoardConfigExcp::CBoardConfigExcp;
  const char* GetKind() const override { return "XML error"; }
};

// The template cannot be loaded, or its structure or an item's type is wrong.
class CBoardConfigTemplateExcp : public CBoardConfigExcp {
 public:
  using CBoardConfigExcp::CBoardConfigExcp;
  const char* GetKind() const override { return "Template error"; }
};

// An item's text does not fit its 8- or 16-bit type.
class CBoardConfigDataExcp : public CBoardConfigExcp {
 public:
  using CBoardConfigExcp::CBoardConfigExcp;
  const char* GetKind() const override { return "Data error"; }
};

// The data file's items differ from the template's.
class CBoardConfigTemplateMismatchExcp : public CBoardConfigExcp {
 public:
  using CBoardConfigExcp::CBoardConfigExcp;
  const char* GetKind() const override { return "Template mismatch"; }
};

// A binary image without the magic number or with a wrong CRC.
class CBoardConfigInvalidBinaryDataExcp : public CBoardConfigExcp {
 public:
  using CBoardConfigExcp::CBoardConfigExcp;
  const char* GetKind() const override { return "Invalid binary data"; }
};

class CBoardConfig {
 public:
  CBoardConfig(const CBoardConfig&) = delete;
  CBoardConfig& operator=(const CBoardConfig&) = delete;
  virtual ~CBoardConfig();

  // "bloader.xml" in the directory of the running program's file.
  static std::filesystem::path TemplatePath();

  // The template's defaults for that board and configuration version; empty
  // when the template has no such Board or no such Config. Throws
  // CBoardConfigTemplateExcp when the template cannot be loaded or a Board
  // or Config before the match is malformed.
  static std::unique_ptr<CBoardConfig> FromTemplate(uint8_t hwId, uint8_t version);
  // The same with the template at templatePath.
  static std::unique_ptr<CBoardConfig> FromTemplate(const std::filesystem::path& templatePath, uint8_t hwId,
                                                    uint8_t version);

  // The values of the data file at path on the template's items for the
  // file's HWID and Version; empty when the template has no such Board or
  // Config. Throws CBoardConfigXMLErrorExcp for a bad data file, and what
  // FromTemplate and MergeValues throw.
  static std::unique_ptr<CBoardConfig> FromXmlFile(const std::filesystem::path& path);
  // The same with the template at templatePath.
  static std::unique_ptr<CBoardConfig> FromXmlFile(const std::filesystem::path& path,
                                                   const std::filesystem::path& templatePath);

  // Writes the configuration as a data file (UTF-16LE): a Board root with
  // HWID then Name, holding a copy of the Config. Throws
  // CBoardConfigXMLErrorExcp when the file cannot be written.
  void SaveXmlFile(const std::filesystem::path& path, const std::string& boardName) const;

  // Bytes of the binary image: 5 plus the widths of all items.
  int GetImageSize() const;
  // Fills GetImageSize() bytes of buffer with the image. Throws
  // CBoardConfigDataExcp for an 8- or 16-bit value out of range, and
  // CBoardConfigTemplateExcp for a missing Type or Version. Items before a
  // failing one may already be in the buffer.
  void WriteImage(uint8_t* buffer) const;
  // Takes GetImageSize() bytes of an image into the item texts and the
  // Version (taken over, not compared). Throws
  // CBoardConfigInvalidBinaryDataExcp for a wrong magic number or CRC; texts
  // replaced before a later failure stay replaced.
  void ReadImage(const uint8_t* buffer);

  // Takes the item texts of a data file's Config node. Throws
  // CBoardConfigTemplateMismatchExcp when the count, an element name or a
  // Type differs; items before the failing one are already updated.
  void MergeValues(const CXNode& dataConfig);

  uint8_t GetHwId() const { return HwId; }
  // The Config element: its child nodes are the items, their texts the values.
  const CXNode& GetConfig() const { return *Config; }

  // Width of a type name (any letter case); throws CBoardConfigTemplateExcp
  // "Undefined type: <name>" for another name.
  static int GetTypeSize(XStringView typeName);
  // The first Board child of root whose HWID is the number in decimal, or
  // null; throws CBoardConfigTemplateExcp for a malformed element before it.
  static CXNode* FindBoard(const CXNode& root, uint8_t hwId);
  // The same for the Config children of a Board and their Version.
  static CXNode* FindConfig(const CXNode& board, uint8_t version);

 private:
  CBoardConfig(uint8_t hwId, std::unique_ptr<CXNode> config);

  uint8_t HwId;                    // hardware number the configuration is for
  std::unique_ptr<CXNode> Config;  // deep copy of the template's Config element
};
