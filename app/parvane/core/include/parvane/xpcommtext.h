// The comm-port text of a connection and what it opens: a number is a serial
// port, host:port a TCP connection, any other text the name of a FIFO pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class XpCommKind {
  kNone,    // the text opens nothing (a port number out of range)
  kSerial,  // a serial port by number (1-255)
  kTcp,     // host:port (port 1-65535)
  kPipe,    // a FIFO pair: the tool writes Name + "B" and reads Name + "A"
};

struct XpCommTarget {
  XpCommKind Kind = XpCommKind::kNone;
  unsigned Port = 0;   // serial port number or TCP port
  std::string Host;    // TCP: the text before the first ':'
  std::string Name;    // FIFO pair: the whole text
};

// Reads a comm-port text (UTF-8). The whole text as one decimal number (an
// empty text is 0) names a serial port; otherwise a text with a ':' is host
// and decimal port; anything else names a FIFO pair. A serial port outside
// 1-255 or a TCP port outside 1-65535 (or not a number) gives kNone rather
// than a port the user did not name.
XpCommTarget XpParseCommText(std::string_view text);
