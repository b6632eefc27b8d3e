// The names that the firmware library's <datadef.h>, which the generated
// files include, declares: found in the header itself when the tool is
// built (tools/header_names.cpp), so that they follow the header.
#pragma once

#include <span>

struct CHeaderNames {
  std::span<const char* const> Macros;
  // Typedefs, functions, objects and enumeration constants at file scope.
  std::span<const char* const> Ordinary;
  // Of structures, unions and enumerations.
  std::span<const char* const> Tags;
};

const CHeaderNames& LibraryHeaderNames();
