// Device-description model: the generated-file writer and backups.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "codepage.h"
#include "xmlib.h"

namespace {

// Source character set of the conversion: the model's texts are UTF-16, held
// in the host's byte order (little-endian on every supported host).
constexpr const char* SourceCharset = "UTF-16LE";

// Output is converted in slices so that a multi-byte code page never runs out
// of room: a slice that fills up is written and the conversion goes on.
constexpr size_t SliceBytes = 16 * 1024;

// The text from the failing character up to the first delimiter within 100
// characters; empty when the failing character is a delimiter or none occurs.
XString Excerpt(XStringView text, size_t position) {
  static constexpr XStringView delimiters = u" '\"\r\n\t(){}<>;,.";
  const XStringView window = text.substr(std::min(position, text.size()), 100);
  const size_t end = window.find_first_of(delimiters);
  return end == XStringView::npos ? XString() : XString(window.substr(0, end));
}

class CConverter {
 public:
  ~CConverter() { CodePageFinalize(&Desc); }
  bool Open(std::string_view codePage) {
    const std::string name(codePage);
    return CodePageInitializeEx(&Desc, name.c_str(), SourceCharset) != 0;
  }
  CODEPAGEDESC Desc{};
};

// Closes the stream on every path out.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

XString CXmLib::Banner(const std::filesystem::path& path, XStringView subtitle) const {
  const XString rule = u"//" + XString(52, u'-');
  XString banner = rule + u"\n";
  banner += u"/**\t" + Key(PK_Title) + u"\n\n";
  banner += u"\t\\file\t" + XFromUtf8(path.string()) + u"\n\n";
  banner += u"\t\\brief\t" + XString(subtitle) + u"\n";
  banner += u"\t\t\t<<< ALL >>>\n\n";
  banner += u"\t\\author\t" + Key(PK_Author) + u"\n\n";
  banner += u"\t\\version\t\n";
  banner += u"\t\\date\t\n";
  banner += u"*/\n";
  banner += rule + u"\n\n\n";
  return banner;
}

bool CXmLib::WriteFile(const std::filesystem::path& path, XStringView subtitle, XStringView text,
                       std::string_view codePage) {
  if (path.empty()) {
    return false;
  }
  // The converter is opened before the file, so that an unknown code page
  // leaves an existing file as it was.
  CConverter converter;
  if (!converter.Open(codePage)) {
    Message("CodePage open error, file = " + path.string() + ", page " + SourceCharset + "->" +
            std::string(codePage));
    return false;
  }
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    std::string reason = std::strerror(errno);
    if (reason.size() > 1023) {
      reason.resize(1023);
    }
    Message("Error " + reason + ", file=" + path.string());
    return false;
  }

  const XString whole = Banner(path, subtitle) + XString(text) + u"\n\n";
  const auto* input = reinterpret_cast<const uint8_t*>(whole.data());
  const size_t inputBytes = whole.size() * sizeof(XChar);
  std::string output;
  output.reserve(whole.size() + 16);
  std::string slice(SliceBytes, '\0');
  size_t done = 0;
  bool complete = true;
  while (done < inputBytes) {
    const size_t written =
        CodePageConvert(&converter.Desc, slice.data(), slice.size(), input + done, inputBytes - done);
    if (converter.Desc.error == 0) {
      output.append(slice.data(), written);
      break;
    }
    output.append(slice.data(), converter.Desc.outProduced);
    done += converter.Desc.inUsed;
    if (converter.Desc.error == E2BIG && converter.Desc.inUsed > 0) {
      continue;
    }
    const size_t position = done / sizeof(XChar);
    Message("CodePage convert error, file = " + path.string() + ", page " + SourceCharset + "->" +
            std::string(codePage) + ", error = \"" + XToUtf8(Excerpt(whole, position)) + "\", src " +
            std::to_string(position) + " of " + std::to_string(whole.size()) + ", dest " +
            std::to_string(output.size()));
    complete = false;
    break;
  }
  const bool stored = std::fwrite(output.data(), 1, output.size(), file.get()) == output.size();
  const bool closed = std::fclose(file.release()) == 0;
  if (!stored || !closed) {
    Message("Error " + std::string(std::strerror(errno)) + ", file=" + path.string());
    return false;
  }
  return complete;
}

std::filesystem::path CXmLib::BackupName(const std::filesystem::path& path) {
  // The file name's own extension gives way to ".bak"; dots in folder names
  // do not count.
  std::filesystem::path base = path;
  base.replace_extension();
  std::filesystem::path target = base;
  target += ".bak";
  std::error_code error;
  for (int number = 1; std::filesystem::exists(std::filesystem::symlink_status(target, error)); number++) {
    target = base;
    target += ".bak" + std::to_string(number);
  }
  return target;
}

bool CXmLib::BackupFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::copy_file(path, BackupName(path), std::filesystem::copy_options::none, error) &&
         !error;
}
