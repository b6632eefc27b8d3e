// The comm-port text: which transport a text opens, and the port numbers
// that open nothing rather than a port the user did not name.
#include <gtest/gtest.h>

#include "parvane/xpcommtext.h"

namespace {

TEST(XpCommText, EachTextOpensWhatItNames) {
  struct Case {
    const char *text;
    XpCommKind kind;
    unsigned port;
    const char *host;
    const char *name;
  };
  const Case cases[] = {
      {"3", XpCommKind::kSerial, 3, "", ""},
      {"12", XpCommKind::kSerial, 12, "", ""},
      {"255", XpCommKind::kSerial, 255, "", ""},
      {"+7", XpCommKind::kSerial, 7, "", ""},
      {"localhost:5000", XpCommKind::kTcp, 5000, "localhost", ""},
      {"127.0.0.1:65535", XpCommKind::kTcp, 65535, "127.0.0.1", ""},
      {"gw:1:2", XpCommKind::kNone, 0, "", ""},  // the port is "1:2"
      {"Sim", XpCommKind::kPipe, 0, "", "Sim"},
      {"COM3", XpCommKind::kPipe, 0, "", "COM3"},
      {"3a", XpCommKind::kPipe, 0, "", "3a"},
      // Out of range: nothing opens (no port taken modulo 256 or 65536).
      {"", XpCommKind::kNone, 0, "", ""},
      {"0", XpCommKind::kNone, 0, "", ""},
      {"256", XpCommKind::kNone, 0, "", ""},
      {"-5", XpCommKind::kNone, 0, "", ""},
      {"99999999999999999999999", XpCommKind::kNone, 0, "", ""},
      {"localhost:70000", XpCommKind::kNone, 0, "", ""},
      {"localhost:0", XpCommKind::kNone, 0, "", ""},
      {"localhost:", XpCommKind::kNone, 0, "", ""},
      {"localhost:http", XpCommKind::kNone, 0, "", ""},
      {":5000", XpCommKind::kNone, 0, "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    XpCommTarget t = XpParseCommText(c.text);
    EXPECT_EQ(t.Kind, c.kind);
    EXPECT_EQ(t.Port, c.port);
    EXPECT_EQ(t.Host, c.host);
    EXPECT_EQ(t.Name, c.name);
  }
}

}  // namespace
