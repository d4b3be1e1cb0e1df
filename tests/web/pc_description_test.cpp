/*
 * Checks the text that describes a PC. For Windows it is built from the platform, the version
 * numbers, the build and the service-pack text. For Linux it is built from os-release contents,
 * the kernel release and the machine. The last test describes the running machine, which must
 * report a Linux kernel.
 */
#include "web/pc_description.h"

#include <gtest/gtest.h>

namespace tarn {
namespace {

// The name, the service-pack text and the parenthesised version are joined by blanks, so an empty
// service pack leaves two blanks and an unknown minor leaves a leading blank. On kWin32Windows
// only the low 16 bits of the build appear, so 0x040A0000 | 2222 reads as build 2222. Platform 3
// gives "Unknown Windows Platform".
TEST(PcDescriptionTest, WindowsNamesFollowPlatformAndVersion) {
  struct Case {
    int platform, major, minor, build;
    const char* servicePack;
    const char* text;
  } cases[] = {
      {kWin32Windows, 4, 0, 950, "", "Windows 95  (Version 4.0 build 950)"},
      {kWin32Windows, 4, 10, 0x040A0000 | 2222, "A", "Windows 98 A (Version 4.10 build 2222)"},
      {kWin32Windows, 4, 90, 3000, "", "Windows ME  (Version 4.90 build 3000)"},
      {kWin32Windows, 4, 50, 1, "", " (Version 4.50 build 1)"},
      {kWin32Windows, 5, 0, 1, "", "Unknown Win32  (Version 5.0 build 1)"},
      {kWin32NT, 4, 0, 1381, "Service Pack 6",
       "Windows NT 4.0 Service Pack 6 (Version 4.0 build 1381)"},
      {kWin32NT, 5, 0, 2195, "Service Pack 4",
       "Windows 2000 Service Pack 4 (Version 5.0 build 2195)"},
      {kWin32NT, 5, 1, 2600, "Service Pack 3",
       "Windows XP Service Pack 3 (Version 5.1 build 2600)"},
      {kWin32NT, 5, 2, 3790, "", "Windows Server 2003  (Version 5.2 build 3790)"},
      {kWin32NT, 5, 3, 1, "", " (Version 5.3 build 1)"},
      {kWin32NT, 6, 1, 7601, "Service Pack 1",
       "Windows Vista Service Pack 1 (Version 6.1 build 7601)"},
      {kWin32NT, 10, 0, 19045, "", "Unknown WinNT  (Version 10.0 build 19045)"},
      {3, 1, 0, 1, "x", "Unknown Windows Platform x (Version 1.0 build 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DescribeWindowsPc(c.platform, c.major, c.minor, c.build, c.servicePack), c.text);
  }
}

// PRETTY_NAME is used when present. Otherwise NAME is followed by VERSION_ID. Double or single
// quotes are removed, and empty contents fall back to "Linux".
TEST(PcDescriptionTest, LinuxNamesTheDistributionAndKernel) {
  struct Case {
    const char* osRelease;
    const char* text;
  } cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm) (Linux kernel 6.1.0-18-amd64 x86_64)"},
      {"NAME=Fedora\nVERSION_ID=40\n", "Fedora 40 (Linux kernel 6.1.0-18-amd64 x86_64)"},
      {"NAME='Arch Linux'\n", "Arch Linux (Linux kernel 6.1.0-18-amd64 x86_64)"},
      {"", "Linux (Linux kernel 6.1.0-18-amd64 x86_64)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.osRelease);
    EXPECT_EQ(DescribeLinuxPc(c.osRelease, "6.1.0-18-amd64", "x86_64"), c.text);
  }
}

// This runs on the real machine, so it checks only that the kernel part is present and that no
// part reads "unknown".
TEST(PcDescriptionTest, ThisPcIsDescribedWithItsKernel) {
  QString text = DescribeThisPc();
  EXPECT_TRUE(text.contains("(Linux kernel ")) << text.toStdString();
  EXPECT_FALSE(text.contains("unknown")) << text.toStdString();
}

}  // namespace
}  // namespace tarn
