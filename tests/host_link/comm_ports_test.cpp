// The comm-port list on small sysfs trees built in a temporary folder, with a fake serial backend
// standing in for the ports themselves.

#include "host_link/comm_ports.h"

#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_link/result_codes.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// ---- The ports themselves --------------------------------------------------------------------

// Open answers each name with what the test set (absent: no such port) and counts what is open,
// so a port left open by the enumeration shows.
class FakeBackend : public SerialBackend {
 public:
  // Records what Open returns for a name: 0 makes the open succeed and hand out a port, and any
  // other value is returned as is. A later Set for the same name replaces the earlier one, which
  // is how a case's openResults override the 0 set for every listed port.
  void Set(const std::string& name, int openResult) { results_[name] = openResult; }
  // Counts ports opened and not yet closed; every case expects this back at 0 once the enumeration
  // returns.
  int OpenNow() const { return openNow_; }
  // Sums attempts over all names, so failed opens and opens of unknown names count too; a result
  // of 0 proves nothing was tried at all.
  int AllOpens() const {
    int all = 0;
    for (const auto& [name, opens] : opens_) all += opens;
    return all;
  }
  // Counts attempts for one name, whether or not they succeeded; an untried name reads 0 and,
  // since find is used, adds nothing to the map.
  int Opens(const std::string& name) const {
    auto it = opens_.find(name);
    return it == opens_.end() ? 0 : it->second;
  }

  // The attempt is counted before the result is looked up, so even an open of an unknown name
  // shows in Opens. Only a 0 result raises openNow_ and fills *out; on failure *out is left as the
  // caller passed it.
  int Open(const std::string& name, std::unique_ptr<SerialPort>* out) override {
    ++opens_[name];
    auto it = results_.find(name);
    if (it == results_.end()) return kNoSuchPort;
    if (it->second != 0) return it->second;
    ++openNow_;
    *out = std::make_unique<Port>(this);
    return 0;
  }

 private:
  // A port that does nothing but report its own closing to the backend that opened it.
  class Port : public SerialPort {
   public:
    explicit Port(FakeBackend* owner) : owner_(owner) {}
    int Configure(int32_t, ConfigStep*) override { return 0; }
    int SetBaud(int32_t) override { return 0; }
    int Read(uint8_t*, size_t, uint32_t) override { return 0; }
    // Reports every byte as written.
    int Write(const uint8_t*, size_t len) override { return static_cast<int>(len); }
    void PurgeInput() override {}
    // Clearing owner_ makes a second Close harmless, so the open count drops once per port. A port
    // destroyed without Close never lowers it, and OpenNow then stays above zero.
    int Close() override {
      if (owner_ != nullptr) --owner_->openNow_;
      owner_ = nullptr;
      return 0;
    }
    int Handle() const override { return 3; }

   private:
    FakeBackend* owner_;
  };

  // Open result by device name as given to Set; a name absent here opens as kNoSuchPort.
  std::map<std::string, int> results_;
  // Open attempts by device name, raised by every call to Open.
  std::map<std::string, int> opens_;
  // Raised by each successful Open and lowered by the first Close of that port.
  int openNow_ = 0;
};

// ---- Sysfs fixture trees -----------------------------------------------------------------------

enum class Bus { kUsbSerial, kAcm, kUart, kNoDevice };

// One tty in the fixture tree; which fields Add reads depends on bus. The helpers below fill it
// with brace lists, so they rely on this field order.
struct PortSetup {
  Bus bus;
  std::string tty;
  std::string idProduct;  // USB devices
  std::string product;    // USB devices; empty: no product file
  std::string serial;     // USB devices; empty: no serial file
  std::string uartType;   // UARTs; empty: no type file
};

// A USB serial converter tty, whose tty directory sits one level below the USB interface;
// idProduct defaults to "6001" and no serial file is written.
PortSetup Usb(std::string tty, std::string product, std::string idProduct = "6001",
              std::string serial = "") {
  return {Bus::kUsbSerial,    std::move(tty),    std::move(idProduct),
          std::move(product), std::move(serial), ""};
}
// A USB modem tty hung directly off its interface, with a fixed idProduct and no serial file.
PortSetup Acm(std::string tty, std::string product) {
  return {Bus::kAcm, std::move(tty), "000a", std::move(product), "", ""};
}
// A platform UART with no USB attributes; an empty type writes no type file.
PortSetup Uart(std::string tty, std::string type) {
  return {Bus::kUart, std::move(tty), "", "", "", std::move(type)};
}
// A class entry with only a dev file and no device link, as virtual terminals have.
PortSetup Virtual(std::string tty) {
  return {Bus::kNoDevice, std::move(tty), "", "", "", ""};
}

// Lets the fixture pass fs::path values to the shared helper, which takes a string.
void WriteFile(const fs::path& path, const std::string& text) {
  test::WriteFile(path.string(), text);
}

// Laid out as the kernel does it: /sys/class/tty/<tty> links to the tty's own directory below its
// device, whose `device` link points back up to that device. Every USB device sits below a root
// hub that has USB attributes of its own, as on a real machine.
class SysfsTree {
 public:
  // Every USB port is built below the hub directory made here. A lookup that reads idProduct or
  // product from the wrong ancestor therefore picks up the hub's values instead of the port's.
  SysfsTree() : root_(dir_.path()) {
    fs::create_directories(root_ / "class/tty");
    fs::create_directories(root_ / "lock");
    fs::path hub = root_ / "devices/pci0/usb1";
    fs::create_directories(hub);
    WriteFile(hub / "idProduct", "0002\n");
    WriteFile(hub / "product", "xHCI Host Controller\n");
  }
  // Converts the path to a string on return; sources take strings.
  std::string TtyRoot() const { return root_ / "class/tty"; }
  std::string LockDir() const { return root_ / "lock"; }

  // Example: Usb("ttyUSB2", ...) makes device devices/pci0/usb1/1-ttyUSB2/1-ttyUSB2:1.0/ttyUSB2
  // and writes its attributes in 1-ttyUSB2. The tty directory is device/tty/ttyUSB2, and
  // class/tty/ttyUSB2 becomes a relative link to it.
  void Add(const PortSetup& setup) {
    fs::path classEntry = root_ / "class/tty" / setup.tty;
    // No device link and no attributes, so nothing marks this entry as hardware.
    if (setup.bus == Bus::kNoDevice) {
      fs::create_directories(classEntry);
      WriteFile(classEntry / "dev", "4:0\n");
      return;
    }
    fs::path device;
    if (setup.bus == Bus::kUart) {
      // Each UART gets its own platform directory named after its tty, with nothing USB about it.
      device = root_ / "devices/platform/serial8250" / (setup.tty + "-port");
      fs::create_directories(device);
    } else {
      // One USB device per tty, so the attributes written below belong to that port alone.
      fs::path usb = root_ / "devices/pci0/usb1" / ("1-" + setup.tty);
      fs::path interface = usb / ("1-" + setup.tty + ":1.0");
      // A modem's tty directory hangs directly off the interface; a converter's sits one level
      // further down, in a directory named after the tty.
      device = setup.bus == Bus::kAcm ? interface : interface / setup.tty;
      fs::create_directories(device);
      WriteFile(usb / "idProduct", setup.idProduct + "\n");
      if (!setup.product.empty()) WriteFile(usb / "product", setup.product + "\n");
      if (!setup.serial.empty()) WriteFile(usb / "serial", setup.serial + "\n");
    }
    fs::path ttyDir = device / "tty" / setup.tty;
    fs::create_directories(ttyDir);
    // From device/tty/<tty>, "../.." resolves back to device, as the kernel's device link does.
    fs::create_directory_symlink("../..", ttyDir / "device");
    // Written only for UARTs given a type, and in the tty's own directory, not the device's.
    if (!setup.uartType.empty()) WriteFile(ttyDir / "type", setup.uartType + "\n");
    // The link is relative, for example ../../devices/platform/serial8250/ttyS0-port/tty/ttyS0, so
    // it resolves wherever the temporary folder lies.
    fs::create_directory_symlink(fs::relative(ttyDir, classEntry.parent_path()), classEntry);
  }

  // Lock files are named LCK.. plus the tty name, and hold the text exactly as given.
  void WriteLock(const std::string& tty, const std::string& text) {
    WriteFile(root_ / "lock" / ("LCK.." + tty), text);
  }

 private:
  // Declared before root_ so it is built first; root_ is initialised from dir_.path() and depends
  // on that order.
  test::TempDir dir_;
  fs::path root_;
};

// A process id that belonged to a process that has ended.
pid_t EndedProcessId() {
  // The static forks only once per test process and reuses the id. The child leaves at once
  // through _exit, skipping the parent's exit handlers. waitpid reaps it, so the id is no longer a
  // live or zombie process.
  static pid_t ended = [] {
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
  }();
  return ended;
}

// Lock file contents as serial programs write them: the pid as ten-column decimal text.
std::string LockText(pid_t pid) {
  // Sixteen bytes hold ten columns, a newline and the terminator; pid 1234 gives six spaces, then
  // "1234\n".
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

// ---- The cases ---------------------------------------------------------------------------------

enum class Lock { kLive, kEnded, kNoNumber };

// One entry the list must hold, in order; noPermission defaults to false, so most rows leave it
// out.
struct Expected {
  std::string name;
  std::string description;
  int32_t number;
  bool busy;
  bool noPermission = false;
};

// One table row. neverOpened names devices the backend must see no open attempt for, such as a
// port held by a live lock or one past the capacity.
struct Case {
  const char* title;
  std::vector<PortSetup> ports;
  std::map<std::string, int> openResults;  // by name; listed ports not named here open freely
  std::map<std::string, Lock> locks;       // by tty
  // Whether the enumeration also probes device names that sysfs does not list.
  bool findAll;
  // The count passed in; the buffer holds one guard entry more.
  uint32_t capacity;
  std::vector<Expected> expected;
  std::vector<std::string> neverOpened = {};
};

// Lets gtest print a failing case by its title instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.title;
}

// Sixty characters, too long for a description, so the cut can be seen. In MarksStayWhole both
// descriptions come to 64 characters: 13 + 44 + 7 for the busy mark and 13 + 35 + 16 for the
// permission mark. The product is shortened so each mark stays whole.
const std::string kLongProduct(60, 'x');

// In NumericOrderByKind the expected order is USB converters, then modems, then UARTs, each by
// number, so ttyUSB2 comes before ttyUSB10. tty0, which has no device, is left out. An empty
// product falls back to "Communications Port".
const Case kCases[] = {
    {"NumericOrderByKind",
     {Uart("ttyS1", "4"), Usb("ttyUSB10", ""), Usb("ttyUSB2", "CP2102 USB to UART Bridge"),
      Acm("ttyACM0", "Pico"), Virtual("tty0"), Uart("ttyS0", "4")},
     {},
     {},
     false,
     16,
     {{"/dev/ttyUSB2", "/dev/ttyUSB2 CP2102 USB to UART Bridge", 2, false},
      {"/dev/ttyUSB10", "/dev/ttyUSB10 Communications Port", 10, false},
      {"/dev/ttyACM0", "/dev/ttyACM0 Pico", 0, false},
      {"/dev/ttyS0", "/dev/ttyS0 Communications Port", 0, false},
      {"/dev/ttyS1", "/dev/ttyS1 Communications Port", 1, false}}},
    {"UsbProductNames",
     {Usb("ttyUSB0", "FT232R USB UART"), Acm("ttyACM3", "Arduino Uno")},
     {},
     {},
     false,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 FT232R USB UART", 0, false},
      {"/dev/ttyACM3", "/dev/ttyACM3 Arduino Uno", 3, false}}},
    {"MakersAdapter",
     {Usb("ttyUSB0", "Halvern USB Cable", "6b3d", "HALVERN_UCA[AB12]"),
      Usb("ttyUSB1", "Halvern USB Cable", "6B3D", "HALVERN_UCA")},
     {},
     {},
     false,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 Halvern UCA [AB12]", 0, false},
      {"/dev/ttyUSB1", "/dev/ttyUSB1 Halvern UCA", 1, false}}},
    {"MakersProductOnOtherDevices",
     {Usb("ttyUSB0", "Halvern USB Serial", "6001", "HALVERN_UCA[AB12]"),
      Usb("ttyUSB1", "Halvern USB Serial", "6b3d", "FT4711[CD34]"),
      Usb("ttyUSB2", "Generic Cable", "6b3d", "HALVERN_UCA[EF56]")},
     {},
     {},
     false,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 Halvern USB Serial", 0, false},
      {"/dev/ttyUSB1", "/dev/ttyUSB1 Halvern USB Serial", 1, false},
      {"/dev/ttyUSB2", "/dev/ttyUSB2 Generic Cable", 2, false}}},
    {"RadioModems",
     {Usb("ttyUSB0", "MaxStream PKG-U"), Usb("ttyUSB1", "Digi PKG-U Radio Modem")},
     {{"/dev/ttyUSB1", kPortBusy}},
     {},
     false,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 Halvern USB Kx1", 0, false},
      {"/dev/ttyUSB1", "/dev/ttyUSB1 Halvern USB Kx1 (busy)", 1, true}}},
    {"BusyByBackend",
     {Usb("ttyUSB0", "FT232R USB UART"), Acm("ttyACM0", "Pico"), Uart("ttyS0", "4")},
     {{"/dev/ttyUSB0", kPortBusy}, {"/dev/ttyS0", -EINVAL}},
     {},
     false,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 FT232R USB UART (busy)", 0, true},
      {"/dev/ttyACM0", "/dev/ttyACM0 Pico", 0, false},
      {"/dev/ttyS0", "/dev/ttyS0 Communications Port (busy)", 0, true}}},
    {"BusyByLockFile",
     {Usb("ttyUSB0", "FT232R USB UART"), Usb("ttyUSB1", "FT232R USB UART"),
      Usb("ttyUSB2", "FT232R USB UART")},
     {},
     {{"ttyUSB0", Lock::kLive}, {"ttyUSB1", Lock::kEnded}, {"ttyUSB2", Lock::kNoNumber}},
     false,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 FT232R USB UART (busy)", 0, true},
      {"/dev/ttyUSB1", "/dev/ttyUSB1 FT232R USB UART", 1, false},
      {"/dev/ttyUSB2", "/dev/ttyUSB2 FT232R USB UART", 2, false}},
     {"/dev/ttyUSB0"}},
    {"MarksStayWhole",
     {Usb("ttyUSB0", kLongProduct), Usb("ttyUSB1", kLongProduct)},
     {{"/dev/ttyUSB0", kPortBusy}, {"/dev/ttyUSB1", kPortNoPermission}},
     {},
     false,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 " + kLongProduct.substr(0, 44) + " (busy)", 0, true},
      {"/dev/ttyUSB1", "/dev/ttyUSB1 " + kLongProduct.substr(0, 35) + " (no permission)", 1, false,
       true}}},
    // A user outside the port's group is told so, not that another program holds the port; a
    // port found by probing is marked the same way.
    {"NoPermissionIsNotBusy",
     {Usb("ttyUSB0", "FT232R USB UART"), Usb("ttyUSB1", "FT232R USB UART"), Uart("ttyS0", "4")},
     {{"/dev/ttyUSB0", kPortNoPermission},
      {"/dev/ttyUSB1", kPortBusy},
      {"/dev/ttyS5", kPortNoPermission}},
     {},
     true,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 FT232R USB UART (no permission)", 0, false, true},
      {"/dev/ttyUSB1", "/dev/ttyUSB1 FT232R USB UART (busy)", 1, true},
      {"/dev/ttyS0", "/dev/ttyS0 Communications Port", 0, false},
      {"/dev/ttyS5", "/dev/ttyS5 Communications Port (no permission)", 5, false, true}}},
    {"FindAllProbesUnlistedPorts",
     {Usb("ttyUSB0", "FT232R USB UART")},
     {{"/dev/ttyUSB3", 0},
      {"/dev/ttyUSB16", 0},
      {"/dev/ttyACM1", kPortBusy},
      {"/dev/ttyS0", 0},
      {"/dev/ttyS4", -EINVAL},
      {"/dev/ttyS7", 0},
      {"/dev/ttyS15", kPortBusy}},
     {{"ttyS7", Lock::kLive}},
     true,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 FT232R USB UART", 0, false},
      {"/dev/ttyUSB3", "/dev/ttyUSB3 Communications Port", 3, false},
      {"/dev/ttyACM1", "/dev/ttyACM1 Communications Port (busy)", 1, true},
      {"/dev/ttyS0", "/dev/ttyS0 Communications Port", 0, false},
      {"/dev/ttyS7", "/dev/ttyS7 Communications Port (busy)", 7, true},
      {"/dev/ttyS15", "/dev/ttyS15 Communications Port (busy)", 15, true}}},
    {"FindAllOffProbesNothing",
     {Usb("ttyUSB0", "FT232R USB UART")},
     {{"/dev/ttyUSB3", 0}, {"/dev/ttyACM1", kPortBusy}, {"/dev/ttyS0", 0}},
     {},
     false,
     16,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 FT232R USB UART", 0, false}},
     {"/dev/ttyUSB3", "/dev/ttyACM1", "/dev/ttyS0"}},
    {"CapacityKeepsFirstOfSortedList",
     {Uart("ttyS0", "4"), Usb("ttyUSB1", ""), Usb("ttyUSB0", "")},
     {{"/dev/ttyACM0", 0}},
     {},
     true,
     2,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 Communications Port", 0, false},
      {"/dev/ttyUSB1", "/dev/ttyUSB1 Communications Port", 1, false}},
     {"/dev/ttyS0", "/dev/ttyACM0"}},
    {"ProbingStopsWhenFull",
     {Usb("ttyUSB0", "")},
     {{"/dev/ttyUSB1", 0}, {"/dev/ttyUSB2", 0}, {"/dev/ttyUSB3", 0}},
     {},
     true,
     3,
     {{"/dev/ttyUSB0", "/dev/ttyUSB0 Communications Port", 0, false},
      {"/dev/ttyUSB1", "/dev/ttyUSB1 Communications Port", 1, false},
      {"/dev/ttyUSB2", "/dev/ttyUSB2 Communications Port", 2, false}},
     {"/dev/ttyUSB3"}},
    {"UartsWithoutHardwareSkipped",
     {Uart("ttyS0", "4"), Uart("ttyS1", "0"), Uart("ttyS2", "0"), Uart("ttyS3", "")},
     // Their nodes fail to open with EIO, which reaches us as kPortBusy (both are 5).
     {{"/dev/ttyS1", kPortBusy}, {"/dev/ttyS2", kPortBusy}},
     {},
     true,
     16,
     {{"/dev/ttyS0", "/dev/ttyS0 Communications Port", 0, false},
      {"/dev/ttyS3", "/dev/ttyS3 Communications Port", 3, false}},
     {"/dev/ttyS1", "/dev/ttyS2"}},
    {"OnlyNumberedDevicesArePorts",
     {Virtual("console"), Virtual("tty1"), Uart("ttyAMA", "4"), Uart("ttyAMA0", "4"),
      Uart("ttyS2", "4")},
     {},
     {},
     false,
     16,
     {{"/dev/ttyS2", "/dev/ttyS2 Communications Port", 2, false},
      {"/dev/ttyAMA0", "/dev/ttyAMA0 Communications Port", 0, false}}},
};

// Runs ListsPorts once for each row of kCases.
class CommPortEnumTest : public ::testing::TestWithParam<Case> {};

// Builds the tree and makes every listed device open freely, then applies the case's overrides and
// locks. It then enumerates into a poisoned buffer and checks the entries, the untouched tail and
// the backend's counts.
TEST_P(CommPortEnumTest, ListsPorts) {
  const Case& c = GetParam();
  SysfsTree tree;
  FakeBackend backend;
  for (const PortSetup& setup : c.ports) {
    tree.Add(setup);
    // A tty with no device gets no result, so any open of it returns kNoSuchPort.
    if (setup.bus != Bus::kNoDevice) backend.Set("/dev/" + setup.tty, 0);
  }
  // Applied after the defaults so a case's result wins; names not in the tree here are ports that
  // only probing can find.
  for (const auto& [name, result] : c.openResults) backend.Set(name, result);
  for (const auto& [tty, lock] : c.locks) {
    // A live lock carries this test's own pid, which is surely running; kNoNumber writes text
    // holding no number at all.
    tree.WriteLock(tty, lock == Lock::kLive    ? LockText(getpid())
                        : lock == Lock::kEnded ? LockText(EndedProcessId())
                                               : "uucp\n");
  }
  // Points the enumeration at the fixture tree, lock folder and fake backend; devRoot keeps its
  // default.
  CommPortSources sources;
  sources.sysfsRoot = tree.TtyRoot();
  sources.lockDir = tree.LockDir();
  sources.backend = &backend;

  // One entry past the capacity, and stale contents everywhere, to see what gets written.
  std::vector<CommPortEntry> entries(c.capacity + 1);
  // 0x5a fills every byte, the guard entry at index capacity included. The void* cast stops the
  // compiler warning about memset on a class type.
  std::memset(static_cast<void*>(entries.data()), 0x5a, entries.size() * sizeof(CommPortEntry));
  // Goes in as the capacity and comes back as the number of entries written.
  uint32_t count = c.capacity;
  SerialLink link;

  // The return value is expected to equal the count written back.
  int result = CommPortEnum(link, entries.data(), &count, c.findAll, sources);

  // Built before the asserts so a failure shows what came back; the capacity bound keeps it off
  // the guard entry even when count is wrong.
  std::string listed;
  for (uint32_t i = 0; i < count && i < c.capacity; ++i) {
    listed += std::string("\n  ") + entries[i].name + " | " + entries[i].description;
  }
  ASSERT_EQ(result, static_cast<int>(c.expected.size())) << listed;
  ASSERT_EQ(count, c.expected.size()) << listed;
  for (size_t i = 0; i < c.expected.size(); ++i) {
    SCOPED_TRACE(c.expected[i].name);
    EXPECT_STREQ(entries[i].name, c.expected[i].name.c_str());
    EXPECT_STREQ(entries[i].description, c.expected[i].description.c_str());
    EXPECT_EQ(entries[i].number, c.expected[i].number);
    EXPECT_EQ(entries[i].busy, c.expected[i].busy);
    EXPECT_EQ(entries[i].noPermission, c.expected[i].noPermission);
  }
  // A value-initialised entry: slots between count and the capacity must be zeroed, not left
  // holding 0x5a.
  const CommPortEntry cleared{};
  for (size_t i = count; i < c.capacity; ++i) {
    EXPECT_EQ(std::memcmp(&entries[i], &cleared, sizeof cleared), 0) << "entry " << i;
  }
  // The guard entry's first byte must still hold the fill value.
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&entries[c.capacity])[0], 0x5a)
      << "written beyond the capacity";
  // Each port opened to test whether it is busy must have been closed again.
  EXPECT_EQ(backend.OpenNow(), 0) << "a port was left open";
  for (const std::string& name : c.neverOpened) EXPECT_EQ(backend.Opens(name), 0) << name;
}

// Names each instance after its title, so titles must be unique and usable as test names.
INSTANTIATE_TEST_SUITE_P(Sysfs, CommPortEnumTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.title);
                         });

// Calls the overload without sources: a null list or null count gives kMissingArgument, and a zero
// count gives kBadArgument and leaves the count at 0.
TEST(CommPortEnumArguments, MissingOrEmptyListIsRefused) {
  SerialLink link;
  CommPortEntry entries[2];
  uint32_t count = 2;
  EXPECT_EQ(CommPortEnum(link, nullptr, &count, true), kMissingArgument);
  EXPECT_EQ(CommPortEnum(link, entries, nullptr, true), kMissingArgument);
  count = 0;
  EXPECT_EQ(CommPortEnum(link, entries, &count, true), kBadArgument);
  EXPECT_EQ(count, 0u);
}

// The busy test uses the backend the caller names, else the link's.
TEST(CommPortEnumBackend, SourcesBackendBeforeLinksBackend) {
  SysfsTree tree;
  tree.Add(Usb("ttyUSB0", "FT232R USB UART"));
  FakeBackend holding;
  holding.Set("/dev/ttyUSB0", kPortBusy);
  FakeBackend free;
  free.Set("/dev/ttyUSB0", 0);
  SerialLink link;
  link.backend = &free;
  CommPortSources sources;
  sources.sysfsRoot = tree.TtyRoot();
  sources.lockDir = tree.LockDir();
  CommPortEntry entry;
  uint32_t count = 1;

  // The named backend reports the port busy, so the entry is marked busy although the link's
  // backend would open it.
  sources.backend = &holding;
  ASSERT_EQ(CommPortEnum(link, &entry, &count, false, sources), 1);
  EXPECT_TRUE(entry.busy);

  // With no named backend the link's is used; the single open counted on free is this call's,
  // since the first call went to holding.
  sources.backend = nullptr;
  count = 1;
  ASSERT_EQ(CommPortEnum(link, &entry, &count, false, sources), 1);
  EXPECT_FALSE(entry.busy);
  EXPECT_EQ(free.Opens("/dev/ttyUSB0"), 1);
}

// A device path that does not fit the name field would open some other file if cut short.
TEST(CommPortEnumNames, PathTooLongForTheNameIsLeftOut) {
  SysfsTree tree;
  tree.Add(Usb("ttyUSB0", "FT232R USB UART"));
  FakeBackend backend;
  CommPortSources sources;
  sources.sysfsRoot = tree.TtyRoot();
  sources.lockDir = tree.LockDir();
  // Only the node path is too long; the tree itself is the ordinary fixture.
  sources.devRoot = "/var/tmp/serial-ports";  // 22 + "/ttyUSB0" > 24 characters
  sources.backend = &backend;
  backend.Set("/var/tmp/serial-ports/ttyUSB0", 0);
  SerialLink link;
  CommPortEntry entries[4];
  uint32_t count = 4;
  // Even with probing on, nothing is listed, and the backend never sees the long path, so it is
  // never opened.
  EXPECT_EQ(CommPortEnum(link, entries, &count, true, sources), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(backend.Opens("/var/tmp/serial-ports/ttyUSB0"), 0);
}

// ---- One port described -----------------------------------------------------------------------

// The update names its port as the list does, but finds it without opening any port: an open
// drops DTR and RTS, and that resets many devices hanging on other ports.
TEST(CommPortDescribeTest, DescribesAPortAsTheListDoesWithoutOpeningAny) {
  // Lists the ports with one backend, then describes each name with a second backend that has no
  // results set. Any open during describing shows in AllOpens.
  SysfsTree tree;
  for (const PortSetup& setup :
       {Usb("ttyUSB0", "FT232R USB UART"),
        Usb("ttyUSB1", "Halvern USB Cable", "6b3d", "HALVERN_UCA[AB12]"),
        Usb("ttyUSB2", "MaxStream PKG-U"), Usb("ttyUSB3", kLongProduct), Usb("ttyUSB4", ""),
        Acm("ttyACM0", "Pico"), Uart("ttyS0", "4"), Uart("ttyS1", "0"), Virtual("tty1")}) {
    tree.Add(setup);
  }
  CommPortSources sources;
  sources.sysfsRoot = tree.TtyRoot();
  sources.lockDir = tree.LockDir();
  FakeBackend listing;
  sources.backend = &listing;
  for (const char* name : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3",
                           "/dev/ttyUSB4", "/dev/ttyACM0", "/dev/ttyS0"}) {
    listing.Set(name, 0);
  }
  std::vector<CommPortEntry> entries(16);
  uint32_t count = 16;
  SerialLink link;
  // Only the seven names set on listing appear: ttyS1, whose type is "0", and tty1, which has no
  // device, are left out.
  ASSERT_EQ(CommPortEnum(link, entries.data(), &count, false, sources), 7);

  FakeBackend describing;
  sources.backend = &describing;
  for (uint32_t i = 0; i < count; ++i) {
    // No listed port was busy, so each description carries no mark and must match the list's text
    // exactly.
    EXPECT_EQ(CommPortDescribe(entries[i].name, sources), entries[i].description)
        << entries[i].name;
  }
  // The 60-character product makes this description one cut to exactly the maximum length.
  EXPECT_EQ(CommPortDescribe("/dev/ttyUSB3", sources).size(), kCommPortDescriptionMax);
  // Ports the list leaves out, an unknown tty, a node outside the devices folder, a bare name and
  // an empty string all describe as "".
  for (const char* unlisted : {"/dev/ttyS1", "/dev/tty1", "/dev/ttyUSB7", "/dev/pts/3",
                               "/elsewhere/ttyUSB0", "ttyUSB0", ""}) {
    EXPECT_EQ(CommPortDescribe(unlisted, sources), "") << unlisted;
  }
  EXPECT_EQ(describing.AllOpens(), 0);
}

// A stable link to the port (/dev/serial/by-id/...) is described as the node it leads to.
TEST(CommPortDescribeTest, ALinkIsDescribedAsItsPort) {
  SysfsTree tree;
  tree.Add(Usb("ttyUSB0", "FT232R USB UART"));
  // A short device folder: the list leaves out names longer than 24 characters.
  char devRoot[] = "/tmp/tarnXXXXXX";
  ASSERT_NE(mkdtemp(devRoot), nullptr);
  fs::create_directories(fs::path(devRoot) / "serial/by-id");
  // An empty file stands as the device node the link leads to.
  WriteFile(fs::path(devRoot) / "ttyUSB0", "");
  // From serial/by-id, "../../ttyUSB0" resolves to the node at the top of the folder.
  fs::create_symlink("../../ttyUSB0", fs::path(devRoot) / "serial/by-id/usb-FTDI_FT232R-if00");
  CommPortSources sources;
  sources.sysfsRoot = tree.TtyRoot();
  sources.devRoot = devRoot;

  // No lock folder or backend is set here; describing needs neither.
  std::string described =
      CommPortDescribe(std::string(devRoot) + "/serial/by-id/usb-FTDI_FT232R-if00", sources);
  std::error_code ec;
  // The error code absorbs removal failures, so cleanup cannot throw before the check.
  fs::remove_all(devRoot, ec);
  EXPECT_EQ(described, std::string(devRoot) + "/ttyUSB0 FT232R USB UART");
}

}  // namespace
}  // namespace tarn
