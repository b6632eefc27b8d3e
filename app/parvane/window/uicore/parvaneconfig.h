// Parvane's configuration file and how the program finds it.
//
//   <Configuration>
//     <ParamFileName Value="device.xml"/>     required
//     <CommPort Value="Lumetra"/>             optional: port number, host:port or pipe name
//     <Caption Value="My device"/>            optional: main dialog caption
//     <CustomTreeFile Value="tree.xml"/>      optional: must exist
//   </Configuration>
//
// The root's name is compared without regard to case; only the first
// element of each name counts. Texts are UTF-8 here.
#pragma once

#include <string>
#include <vector>

struct ParvaneConfig {
  std::string paramFileName;   // device description
  std::string commPort;        // empty: the description's companion file decides
  std::string caption;         // empty: the dialog's default caption
  std::string customTreeFile;  // empty: the plain parameter tree
};

// Reads the file. On failure returns false with error holding one of the
// fixed texts ("Error opening configuration file", "Wrong file format",
// "Parameter file name not found in config file", "Value attribute not found
// at <Element> element", "Custom tree file not found"); out is then cleared.
bool ReadParvaneConfig(const std::string &path, ParvaneConfig &out, std::string &error);

// The configuration path without asking the user: the file named after the
// executable (its base name + ".xml") in the current folder when it exists,
// else the first command-line argument (one starting with "-" is a switch and
// is taken without its "-"), else empty. args excludes the program name.
std::string FindParvaneConfigPath(const std::string &executable, const std::vector<std::string> &args);

// A readable text for a non-zero status of the core's Open (the description
// load statuses, 6 for a connection that would not open, 8 for a second
// Open), for the error box the program shows.
std::string OpenStatusText(int status);
