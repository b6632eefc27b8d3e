// Device-description model: the generated-file writer and backups.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "codepage.h"
#include "qelxml/xfile.h"
#include "xmlib.h"

namespace {

// Copies a regular file to a new file of the same mode and puts the copy on
// the disk: 0, or the errno of the failure (EEXIST when the target exists),
// so that a full disk or a file-size limit is reported as what it is.
int CopyToNewFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    return errno;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return EINVAL;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  std::vector<char> buffer(64 * 1024);
  while (error == 0) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got == 0) {
      break;
    }
    if (got < 0) {
      error = errno == EINTR ? 0 : errno;
      continue;
    }
    for (ssize_t done = 0; done < got && error == 0;) {
      const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        error = errno == EINTR ? 0 : errno;
      } else {
        done += put;
      }
    }
  }
  if (error == 0 && ::fchmod(out, st.st_mode & 07777) != 0) {
    error = errno;
  }
  if (error == 0 && ::fsync(out) != 0) {
    error = errno;
  }
  if (::close(out) != 0 && error == 0) {
    error = errno;
  }
  ::close(in);
  return error;
}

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

// Windows' single-byte code pages: stateless, and the first 128 characters
// are ASCII's, one byte each.
bool IsSingleByteWindowsCodePage(std::string_view codePage) {
  if (codePage.starts_with("CP") || codePage.starts_with("cp")) {
    codePage.remove_prefix(2);
  }
  if (codePage == "874") {
    return true;
  }
  return codePage.size() == 4 && codePage.starts_with("125") && codePage[3] >= '0' && codePage[3] <= '8';
}

class CConverter {
 public:
  ~CConverter() { CodePageFinalize(&Desc); }
  bool Open(std::string_view codePage) {
    const std::string name(codePage);
    if (CodePageInitializeEx(&Desc, name.c_str(), SourceCharset) == 0) {
      return false;
    }
    AsciiAsIs = IsSingleByteWindowsCodePage(codePage) && ConvertsAsciiAsIs(name);
    return true;
  }

  // Converts text[begin, end) and appends the bytes. False at a character the
  // code page cannot hold, with `failed` at it; what came before is appended.
  bool Convert(XStringView text, size_t begin, size_t end, std::string& content, size_t& failed) {
    // ASCII runs, most of a generated file, are copied as they are when the
    // code page holds them so: the converter costs tens of instructions a
    // character and gives the same bytes.
    size_t at = begin;
    while (at < end) {
      size_t run = at;
      if (AsciiAsIs) {
        while (run < end && text[run] < 0x80) {
          run++;
        }
        const size_t used = content.size();
        content.resize(used + (run - at));
        std::transform(text.begin() + at, text.begin() + run, content.begin() + used,
                       [](XChar c) { return static_cast<char>(c); });
        at = run;
        while (run < end && text[run] >= 0x80) {
          run++;
        }
      } else {
        run = end;
      }
      if (!ConvertThrough(text, at, run, content, failed)) {
        return false;
      }
      at = run;
    }
    return true;
  }

  CODEPAGEDESC Desc{};

 private:
  // Asked once per code page: a run writes dozens of files in each.
  bool ConvertsAsciiAsIs(const std::string& codePage) {
    static std::mutex lock;
    static std::map<std::string, bool> known;
    std::lock_guard<std::mutex> guard(lock);
    auto [it, added] = known.try_emplace(codePage, false);
    if (added) {
      it->second = ProbeAscii();
    }
    return it->second;
  }

  bool ProbeAscii() {
    XString ascii;
    std::string expected;
    for (XChar c = 0; c < 0x80; c++) {
      ascii += c;
      expected += static_cast<char>(c);
    }
    std::string converted;
    size_t failed = 0;
    return ConvertThrough(ascii, 0, ascii.size(), converted, failed) && converted == expected;
  }

  bool ConvertThrough(XStringView text, size_t begin, size_t end, std::string& content, size_t& failed) {
    const auto* input = reinterpret_cast<const uint8_t*>(text.data() + begin);
    const size_t inputBytes = (end - begin) * sizeof(XChar);
    size_t done = 0;
    while (done < inputBytes) {
      const size_t written =
          CodePageConvert(&Desc, Slice.data(), Slice.size(), input + done, inputBytes - done);
      if (Desc.error == 0) {
        content.append(Slice.data(), written);
        break;
      }
      content.append(Slice.data(), Desc.outProduced);
      done += Desc.inUsed;
      if (Desc.error == E2BIG && Desc.inUsed > 0) {
        continue;
      }
      failed = begin + done / sizeof(XChar);
      return false;
    }
    return true;
  }

  bool AsciiAsIs = false;
  std::string Slice = std::string(SliceBytes, '\0');
};

// The generated files as files, each replacing the old one only once its
// new content is whole (mode, owner and links kept).
class CFileOutput : public CXmLib::COutput {
 public:
  bool Open(const std::filesystem::path& path, std::string& reason) override {
    File = std::make_unique<CXFileReplacement>(path);
    if (!File->Good()) {
      reason = XFileErrorText(File->Error());
      File.reset();
    }
    return File != nullptr;
  }
  bool Store(std::string_view content, std::string& reason) override {
    if (File == nullptr) {
      reason = "Write error";
      return false;
    }
    File->Write(content.data(), content.size());
    const int status = File->Commit();
    if (status != XFILE_OK) {
      reason = StoreFailure(*File, status);
    }
    File.reset();
    return status == XFILE_OK;
  }

  // Why a replacement's Commit (or Finish) failed.
  static std::string StoreFailure(const CXFileReplacement& file, int status) {
    std::string reason = file.Error() != 0 ? std::strerror(file.Error()) : "Write error";
    if (status == XFILE_NOT_SYNCED) {
      reason += "; the file was replaced, but its folder could not be synced";
    }
    return reason;
  }

 private:
  std::unique_ptr<CXFileReplacement> File;
};

std::string JoinPaths(const std::vector<CXmLib::CGeneratedFile>& files, size_t begin, size_t end) {
  std::string list;
  for (size_t i = begin; i < end; i++) {
    list += (i == begin ? "" : ", ") + files[i].Path.string();
  }
  return list;
}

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
  CFileOutput files;
  COutput& output = Output != nullptr ? *Output : files;
  std::string reason;
  if (Held == nullptr && !output.Open(path, reason)) {
    WriteError(path, reason);
    return false;
  }

  const XString whole = Banner(path, subtitle) + XString(text) + u"\n\n";
  std::string content;
  content.reserve(whole.size() + 16);
  size_t position = 0;
  const bool complete = converter.Convert(whole, 0, whole.size(), content, position);
  if (!complete && !ReportUnconvertible(path, codePage, whole, position)) {
    Message("CodePage convert error, file = " + path.string() + ", page " + SourceCharset + "->" +
            std::string(codePage) + ", error = \"" + XToUtf8(Excerpt(whole, position)) + "\", src " +
            std::to_string(position) + " of " + std::to_string(whole.size()) + ", dest " +
            std::to_string(content.size()));
  }
  if (Held != nullptr) {
    if (complete) {
      Held->push_back({path, std::move(content)});
    }
    return complete;
  }
  if (!output.Store(content, reason)) {
    WriteError(path, reason);
    return false;
  }
  return complete;
}

bool CXmLib::ReportUnconvertible(const std::filesystem::path&, std::string_view, XStringView, size_t) {
  return false;
}

void CXmLib::WriteError(const std::filesystem::path& path, std::string reason) {
  if (reason.size() > 1023) {
    reason.resize(1023);
  }
  Message("Error " + reason + ", file=" + path.string());
}

bool CXmLib::WriteFiles(const std::vector<CGeneratedFile>& files) {
  std::string reason;
  if (Output != nullptr) {
    bool written = true;
    for (const CGeneratedFile& file : files) {
      if (!Output->Open(file.Path, reason) || !Output->Store(file.Content, reason)) {
        WriteError(file.Path, reason);
        written = false;
      }
    }
    return written;
  }
  // Every file is made whole beside its old one first: a failure up to here
  // (a full disk, a file-size limit, a folder in a file's way) leaves every
  // old file as it was, and the temporary files go with the replacements.
  std::vector<std::unique_ptr<CXFileReplacement>> replacements;
  replacements.reserve(files.size());
  for (const CGeneratedFile& file : files) {
    auto replacement = std::make_unique<CXFileReplacement>(file.Path);
    if (!replacement->Good()) {
      WriteError(file.Path, XFileErrorText(replacement->Error()));
      Message("No generated file is written; each stays as it was.");
      return false;
    }
    replacement->Write(file.Content.data(), file.Content.size());
    if (!replacement->Finish()) {
      WriteError(file.Path, CFileOutput::StoreFailure(*replacement, XFILE_OPEN_ERROR));
      Message("No generated file is written; each stays as it was.");
      return false;
    }
    replacements.push_back(std::move(replacement));
  }
  // Only a rename can fail from here on; the files before it are replaced.
  bool synced = true;
  for (size_t i = 0; i < files.size(); i++) {
    const int status = replacements[i]->Commit();
    if (status == XFILE_NOT_SYNCED) {
      WriteError(files[i].Path, CFileOutput::StoreFailure(*replacements[i], status));
      synced = false;
    } else if (status != XFILE_OK) {
      WriteError(files[i].Path, CFileOutput::StoreFailure(*replacements[i], status));
      Message("Failure only some generated files were replaced. Written: " +
              (i == 0 ? std::string("none") : JoinPaths(files, 0, i)) +
              ". Left as they were: " + JoinPaths(files, i, files.size()) + ".");
      return false;
    }
  }
  return synced;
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

bool CXmLib::BackupFile(const std::filesystem::path& path, std::filesystem::path* target, int* error) {
  const std::filesystem::path backup = BackupName(path);
  if (target != nullptr) {
    *target = backup;
  }
  // The normalised file that follows is put on the disk: its backup must
  // be there first, or a power loss could leave the new file without it.
  int failure = CopyToNewFile(path, backup);
  if (failure == 0 && XSyncFolderOf(backup, &failure)) {
    return true;
  }
  // A cut copy would pass for a backup and take the name from the next
  // run's. A name found taken was never ours to remove.
  if (failure != EEXIST) {
    std::error_code ignored;
    std::filesystem::remove(backup, ignored);
  }
  if (error != nullptr) {
    *error = failure;
  }
  return false;
}

std::string XFileErrorText(int error) { return error != 0 ? std::strerror(error) : "Not a regular file"; }
