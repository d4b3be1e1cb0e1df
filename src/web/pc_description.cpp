/*
 * Builds the one-line PC description sent with feedback. On Windows, a name is picked from the
 * platform identifier and version numbers and joined with the service-pack text and the numeric
 * version. On Linux, the name and version come from os-release text and are followed by the kernel
 * release and machine. Both functions take all their input as arguments, so either can be given
 * made-up values.
 */
#include "web/pc_description.h"

#include <QStringList>

namespace tarn {
namespace {

// Each name ends in a space so that the service-pack text can follow directly. A 9x minor version
// other than 0, 10 or 90, or an NT 5.x minor above 2, gives an empty name, and every NT 6.x gives
// the Vista name.
QString WindowsName(int platform, int major, int minor) {
  if (platform == kWin32Windows) {
    if (major != 4) return QStringLiteral("Unknown Win32 ");
    if (minor == 0) return QStringLiteral("Windows 95 ");
    if (minor == 10) return QStringLiteral("Windows 98 ");
    if (minor == 90) return QStringLiteral("Windows ME ");
    return {};
  }
  if (platform == kWin32NT) {
    if (major <= 4) return QStringLiteral("Windows NT %1.%2 ").arg(major).arg(minor);
    if (major == 5) {
      if (minor == 0) return QStringLiteral("Windows 2000 ");
      if (minor == 1) return QStringLiteral("Windows XP ");
      if (minor == 2) return QStringLiteral("Windows Server 2003 ");
      return {};
    }
    if (major == 6) return QStringLiteral("Windows Vista ");
    return QStringLiteral("Unknown WinNT ");
  }
  return QStringLiteral("Unknown Windows Platform ");
}

// The value of key in os-release text: KEY=value, the value optionally quoted.
QString OsReleaseValue(const QString& osRelease, const QString& key) {
  const QStringList lines = osRelease.split('\n');
  for (const QString& raw : lines) {
    QString line = raw.trimmed();
    // The '=' in the test keeps VERSION from matching a VERSION_ID line; the first matching line
    // wins.
    if (!line.startsWith(key + '=')) continue;
    QString value = line.mid(key.size() + 1).trimmed();
    // Only a matching pair of quotes is removed: VERSION="12 (bookworm)" gives 12 (bookworm),
    // while a lone or mismatched quote stays in the value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.mid(1, value.size() - 2);
    }
    value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    value.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return value;
  }
  return {};
}

}  // namespace

QString DescribeWindowsPc(int platform, int major, int minor, int build,
                          const QString& servicePack) {
  // Only the low 16 bits are kept for the 9x family, so a build of 0x00010005 is shown as 5.
  if (platform == kWin32Windows) build &= 0xFFFF;
  return WindowsName(platform, major, minor) + servicePack +
         QStringLiteral(" (Version %1.%2 build %3)").arg(major).arg(minor).arg(build);
}

QString DescribeLinuxPc(const QString& osRelease, const QString& kernelRelease,
                        const QString& machine) {
  QString name = OsReleaseValue(osRelease, QStringLiteral("NAME"));
  if (name.isEmpty()) name = QStringLiteral("Linux");
  QString version = OsReleaseValue(osRelease, QStringLiteral("VERSION"));
  if (version.isEmpty()) version = OsReleaseValue(osRelease, QStringLiteral("VERSION_ID"));
  // With no NAME, no VERSION and an empty kernel release, the result is "Linux (Linux kernel
  // unknown)".
  QString text = version.isEmpty() ? name : name + ' ' + version;
  QString kernel = kernelRelease.isEmpty() ? QStringLiteral("unknown") : kernelRelease;
  if (!machine.isEmpty()) kernel += ' ' + machine;
  return text + QStringLiteral(" (Linux kernel ") + kernel + ')';
}

}  // namespace tarn
