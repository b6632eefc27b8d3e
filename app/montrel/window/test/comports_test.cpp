// The port list: which numbers name a character device through the
// number-to-path setting, found without opening anything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "comports.h"
#include "uart.h"

namespace {

class ComPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/montrel-ports-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Every number points into an empty folder unless a case maps it.
    for (unsigned n = 1; n <= 255; n++) {
      const std::string path = dir_ + "/none" + std::to_string(n);
      setenv(("QEL_SERIAL_PORT_" + std::to_string(n)).c_str(), path.c_str(), 1);
    }
  }
  void TearDown() override {
    for (unsigned n = 1; n <= 255; n++) {
      unsetenv(("QEL_SERIAL_PORT_" + std::to_string(n)).c_str());
      UartSetPortPath(static_cast<uint8_t>(n), nullptr);
    }
    if (master_ >= 0) {
      close(master_);
    }
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  std::string dir_;
  int master_ = -1;
};

TEST_F(ComPortsTest, OnlyCharacterDevicesAreListedInNumberOrder) {
  EXPECT_TRUE(montrel::EnumerateComPorts().empty());

  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master_, 0);
  ASSERT_EQ(grantpt(master_), 0);
  ASSERT_EQ(unlockpt(master_), 0);
  const std::string pty = ptsname(master_);
  const std::string file = dir_ + "/plain";
  ASSERT_EQ(std::system(("touch '" + file + "'").c_str()), 0);

  // A pseudo-terminal through the program's mapping, /dev/null through the
  // user's setting; a plain file, a folder and a missing path are no ports.
  ASSERT_TRUE(UartSetPortPath(200, pty.c_str()));
  setenv("QEL_SERIAL_PORT_7", "/dev/null", 1);
  setenv("QEL_SERIAL_PORT_3", file.c_str(), 1);
  setenv("QEL_SERIAL_PORT_4", dir_.c_str(), 1);
  EXPECT_EQ(montrel::EnumerateComPorts(), (std::vector<unsigned>{7, 200}));

  // Unplugged: found missing at the next look.
  ASSERT_TRUE(UartSetPortPath(200, (dir_ + "/gone").c_str()));
  EXPECT_EQ(montrel::EnumerateComPorts(), (std::vector<unsigned>{7}));
}

}  // namespace
