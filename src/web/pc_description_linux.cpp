/*
 * Gathers this Linux PC's data for DescribeLinuxPc: the first 64 KiB of the first os-release file
 * that opens, and the kernel release and machine from uname, both left empty when uname fails.
 */
#include <sys/utsname.h>

#include <QFile>

#include "web/pc_description.h"

namespace tarn {

QString DescribeThisPc() {
  QString osRelease;
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    QFile file(QString::fromLatin1(path));
    if (file.open(QIODevice::ReadOnly)) {
      osRelease = QString::fromUtf8(file.read(64 * 1024));
      break;
    }
  }
  utsname system{};
  if (uname(&system) != 0) return DescribeLinuxPc(osRelease, {}, {});
  return DescribeLinuxPc(osRelease, QString::fromUtf8(system.release),
                         QString::fromUtf8(system.machine));
}

}  // namespace tarn
