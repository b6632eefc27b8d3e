// Build tool: lists the names that the firmware library's header, which
// every generated file includes, declares at file scope, so that the
// generator refuses a description whose names would clash with them.
//
//   header_names MACROS DECLARATIONS OUTPUT
//
// MACROS is the compiler's list of the header's macros (-E -dM), and
// DECLARATIONS the header preprocessed (-E -P). OUTPUT becomes a C++ source
// defining LibraryHeaderNames() (xmlgenheadernames.h).
#include <cctype>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool IsIdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Identifiers, numbers and single punctuation characters; literals and the
// compilers' extensions, which declare nothing, are left out.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      i++;
    } else if (IsIdentifierStart(c) || std::isdigit(static_cast<unsigned char>(c))) {
      size_t end = i;
      while (end < text.size() && (IsIdentifierChar(text[end]) || text[end] == '.')) {
        end++;
      }
      tokens.push_back(text.substr(i, end - i));
      i = end;
    } else if (c == '"' || c == '\'') {
      size_t end = i + 1;
      while (end < text.size() && text[end] != c) {
        end += text[end] == '\\' ? 2 : 1;
      }
      tokens.push_back("0");
      i = end + 1;
    } else {
      tokens.emplace_back(1, c);
      i++;
    }
  }
  // __attribute__((...)), __asm__(...) and the like go with their parentheses.
  std::vector<std::string> kept;
  for (size_t i = 0; i < tokens.size(); i++) {
    const std::string& t = tokens[i];
    if (t == "__attribute__" || t == "__asm__" || t == "__asm" || t == "asm" || t == "__declspec") {
      int depth = 0;
      size_t j = i + 1;
      for (; j < tokens.size(); j++) {
        depth += tokens[j] == "(" ? 1 : tokens[j] == ")" ? -1 : 0;
        if (depth == 0) {
          break;
        }
      }
      i = j;
    } else if (t != "__extension__" && t != "__restrict" && t != "__inline" && t != "__inline__") {
      kept.push_back(t);
    }
  }
  return kept;
}

bool IsKeyword(const std::string& t) {
  static const std::set<std::string> keywords = {
      "auto",     "break",   "case",      "char",          "const",    "continue", "default",
      "do",       "double",  "else",      "enum",          "extern",   "float",    "for",
      "goto",     "if",      "inline",    "int",           "long",     "register", "restrict",
      "return",   "short",   "signed",    "sizeof",        "static",   "struct",   "switch",
      "typedef",  "union",   "unsigned",  "void",          "volatile", "while",    "_Bool",
      "_Complex", "_Atomic", "_Noreturn", "_Thread_local", "_Alignas", "_Alignof", "_Static_assert"};
  return keywords.contains(t);
}

bool IsIdentifier(const std::string& t) { return !t.empty() && IsIdentifierStart(t[0]) && !IsKeyword(t); }

struct CNames {
  std::set<std::string> Ordinary;  // typedefs, functions, objects, enumeration constants
  std::set<std::string> Tags;      // of structures, unions and enumerations
};

// The name one declarator declares: the identifier of "(*name)", else the
// last identifier before its parameters, array bounds or initialiser.
void DeclaratorName(const std::vector<std::string>& part, CNames& names) {
  std::string last;
  for (size_t i = 0; i < part.size(); i++) {
    const std::string& t = part[i];
    if (t == "(" && i + 1 < part.size() && part[i + 1] == "*") {
      for (size_t j = i + 1; j < part.size() && part[j] != ")"; j++) {
        if (IsIdentifier(part[j]) && part[j] != "const") {
          last = part[j];
        }
      }
      break;
    }
    if (t == "(" || t == "[" || t == "=" || t == ":") {
      break;
    }
    if (IsIdentifier(t)) {
      last = t;
    }
  }
  if (!last.empty()) {
    names.Ordinary.insert(last);
  }
}

// One declaration at file scope, its bodies already taken out.
void Declaration(const std::vector<std::string>& tokens, CNames& names) {
  std::vector<std::string> part;
  int depth = 0;
  for (const std::string& t : tokens) {
    depth += t == "(" ? 1 : t == ")" ? -1 : 0;
    if (t == "," && depth == 0) {
      DeclaratorName(part, names);
      part.clear();
      continue;
    }
    part.push_back(t);
  }
  // A lone "struct tag;" or "enum tag {...};" declares no ordinary name.
  const bool tagOnly = (part.size() == 2 || (part.size() == 3 && part[2] == "{}")) &&
                       (part[0] == "struct" || part[0] == "union" || part[0] == "enum");
  if (!tagOnly) {
    DeclaratorName(part, names);
  }
}

CNames FileScopeNames(const std::vector<std::string>& tokens) {
  CNames names;
  std::vector<std::string> declaration;
  for (size_t i = 0; i < tokens.size(); i++) {
    const std::string& t = tokens[i];
    if ((t == "struct" || t == "union" || t == "enum") && i + 1 < tokens.size() &&
        IsIdentifier(tokens[i + 1])) {
      names.Tags.insert(tokens[i + 1]);
    }
    if (t == "{") {
      // A body: an enumeration's constants are file-scope names; a
      // function's body ends its declaration.
      const bool enumeration = (i >= 1 && tokens[i - 1] == "enum") || (i >= 2 && tokens[i - 2] == "enum");
      const bool function = i >= 1 && tokens[i - 1] == ")";
      int depth = 0;
      bool elementStart = true;
      size_t j = i;
      for (; j < tokens.size(); j++) {
        depth += tokens[j] == "{" ? 1 : tokens[j] == "}" ? -1 : 0;
        if (depth == 0) {
          break;
        }
        if (depth == 1 && enumeration) {
          if (elementStart && IsIdentifier(tokens[j])) {
            names.Ordinary.insert(tokens[j]);
          }
          elementStart = tokens[j] == "," || tokens[j] == "{";
        }
        if (depth > 1 || (depth == 1 && tokens[j] != "{")) {
          // Nested tags of members are tags all the same.
          if ((tokens[j] == "struct" || tokens[j] == "union" || tokens[j] == "enum") &&
              j + 1 < tokens.size() && IsIdentifier(tokens[j + 1])) {
            names.Tags.insert(tokens[j + 1]);
          }
        }
      }
      i = j;
      if (function) {
        Declaration(declaration, names);
        declaration.clear();
      } else {
        declaration.push_back("{}");
      }
      continue;
    }
    if (t == ";") {
      if (!declaration.empty()) {
        Declaration(declaration, names);
      }
      declaration.clear();
      continue;
    }
    declaration.push_back(t);
  }
  return names;
}

std::string Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteList(std::ostream& out, const char* name, const std::set<std::string>& list) {
  out << "const char* const " << name << "[] = {\n";
  for (const std::string& item : list) {
    out << "    \"" << item << "\",\n";
  }
  out << "};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: header_names MACROS DECLARATIONS OUTPUT\n";
    return 1;
  }
  std::set<std::string> macros;
  std::istringstream lines(Read(argv[1]));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("#define ", 0) != 0) {
      continue;
    }
    size_t end = 8;
    while (end < line.size() && IsIdentifierChar(line[end])) {
      end++;
    }
    macros.insert(line.substr(8, end - 8));
  }
  const CNames names = FileScopeNames(Tokens(Read(argv[2])));
  if (names.Ordinary.empty() || macros.empty()) {
    std::cerr << "header_names: no names found\n";
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << "// Generated at build time from the firmware library's <datadef.h>.\n"
         "#include \"xmlgenheadernames.h\"\n\nnamespace {\n\n";
  WriteList(out, "gMacros", macros);
  WriteList(out, "gOrdinary", names.Ordinary);
  WriteList(out, "gTags", names.Tags);
  out << "\n}  // namespace\n\nconst CHeaderNames& LibraryHeaderNames() {\n"
         "  static const CHeaderNames names{gMacros, gOrdinary, gTags};\n  return names;\n}\n";
  return out ? 0 : 1;
}
