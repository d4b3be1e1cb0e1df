// The description of the PC that goes with every piece of feedback.
#pragma once

#include <QString>

namespace tarn {

// Windows' own platform identifiers.
constexpr int kWin32Windows = 1;  // the 9x family
constexpr int kWin32NT = 2;

// A Windows PC: a name chosen from the platform and version numbers, the service-pack text,
// then " (Version <major>.<minor> build <build>)".
QString DescribeWindowsPc(int platform, int major, int minor, int build,
                          const QString& servicePack);

// A Linux PC: the distribution's name and version from the text of /etc/os-release, then the
// kernel release and machine as uname reports them, e.g.
// "Debian GNU/Linux 12 (bookworm) (Linux kernel 6.1.0-18-amd64 x86_64)".
QString DescribeLinuxPc(const QString& osRelease, const QString& kernelRelease,
                        const QString& machine);

// The description of the PC the program runs on.
QString DescribeThisPc();

}  // namespace tarn
