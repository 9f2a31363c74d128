// korasim: a simulated measurement module on a pseudo-terminal, published as dev/COM<N> under the
// device root, running until interrupted (Ctrl-C, SIGTERM). SIGUSR1 swaps what its sensor connector
// carries, when an alternative was given: a second resistance standard put on a running module.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kora_sim/simulator.h"
#include "platform/device_root.h"

namespace {

const char kHelp[] =
    "Usage: korasim [options]\n"
    "Simulates a measurement module on a pseudo-terminal and publishes it as dev/COM<N> under the\n"
    "device root, so that the handheld program finds it as COM port N. Runs until Ctrl-C.\n"
    "\n"
    "Options:\n"
    "  --model ROW|PART     model to present: table row 1 to 26 or a part number (default 25,\n"
    "                       KM-0434-301); --list-models prints the table\n"
    "  --port N             COM port number to publish, 1 to 255 (default 1); one korasim\n"
    "                       per port and device root\n"
    "  --root DIR           device root (default: $ORVALIS_DEVICE_ROOT, else\n"
    "                       ~/.local/share/orvalis/device); created when missing\n"
    "  --no-publish         do not publish; only print the pseudo-terminal's path\n"
    "  --signal CH=SOURCE   signal of physical channel CH (0 to 39, or 'all'); SOURCE is one of\n"
    "                         const:COUNT                  the same raw count in every scan\n"
    "                         ramp:START:STEP              START + STEP x scan number\n"
    "                         noise:CENTER:AMP[:SEED]      uniform in CENTER +- AMP\n"
    "                         volts:V:OFFSET:GAIN:ADDEND   the count that the host's scaling\n"
    "                                                      (count - OFFSET) x GAIN + ADDEND maps to V\n"
    "                         ohms:R[:G]                   R ohms through the host's default\n"
    "                                                      resistance table at gain code G (default 0)\n"
    "                         ohms:R:OFFSET:GAIN:ADDEND    R ohms through that scaling, as volts:\n"
    "                         temp:C:V_PER_C:OFFSET:GAIN:ADDEND\n"
    "                                                      C degrees of a linear sensor giving V_PER_C\n"
    "                                                      volts per degree, then as volts:\n"
    "                       Channels without a signal read 0. Repeat --signal for more channels.\n"
    "  --resistance CH=SOURCE  what channel CH (0 to 39, or 'all') reads while the host has the\n"
    "                       module measure it as a resistance (its channel setting excites it),\n"
    "                       for example a thermocouple's loop resistance beside its EMF; SOURCE as\n"
    "                       for --signal. Without it the channel reads its --signal either way.\n"
    "  --digital BITS       digital inputs 0 to 3 as a number (default 0)\n"
    "  --id-chip POS=ROM[:FILE]  ID chip at bus position 0 to 3 with a ROM code of 12 hexadecimal\n"
    "                       digits and, optionally, its memory image from FILE\n"
    "  --main-memory ADDR=FILE   load FILE into main memory at ADDR (decimal or 0x hex)\n"
    "  --user-memory FILE   load FILE into user memory at address 0\n"
    "  --serial TEXT        serial number in the identity EEPROM (8 characters)\n"
    "  --firmware TEXT      firmware text of the info reply (5 characters)\n"
    "  --connector NAME     names what --signal, --resistance and --id-chip put on the sensor\n"
    "                       connector (said when it is swapped)\n"
    "  --swap-signal CH=SOURCE, --swap-resistance CH=SOURCE, --swap-id-chip POS=ROM[:FILE]\n"
    "                       an alternative connector, named with --swap-connector NAME: SIGUSR1\n"
    "                       (kill -USR1 PID) puts it on the module in place of the first, the next\n"
    "                       SIGUSR1 puts the first back, and so on; each swap prints one line saying\n"
    "                       which is on. A channel or chip that only one of them names reads 0, or\n"
    "                       is absent, while the other is on. For example a second resistance\n"
    "                       standard put on a running module.\n"
    "  --ad-readings A,B,C,D  the four A/D readings of the module (default 850,0,0,0: a\n"
    "                       charged battery, off the charger)\n"
    "  --cal-busy MS        how long a calibration step keeps the module busy (default 300)\n"
    "  --pace               send at 38400 baud (3840 bytes/s) instead of full speed\n"
    "  --log                print every frame, both directions, on standard error\n"
    "  --help               this text\n"
    "\n"
    "Example: a 34-channel generation-3 module on COM1 with 100 ohms on pins 1 and 2\n"
    "(physical channels 0 and 2):\n"
    "  korasim --model KM-0434-301 --port 1 --signal 0=ohms:100 --signal 2=ohms:100\n";

bool ParseLong(const std::string& s, long long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoll(s.c_str(), &end, 0);
  return errno == 0 && end != nullptr && *end == 0;
}
bool ParseDouble(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end != nullptr && *end == 0;
}
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t i = 0;
  for (;;) {
    size_t j = s.find(sep, i);
    parts.push_back(s.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return parts;
}
bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool ParseSignal(const std::string& spec, kora_sim::Signal& out) {
  auto p = Split(spec, ':');
  std::vector<double> v;
  for (size_t i = 1; i < p.size(); ++i) {
    double d = 0;
    if (!ParseDouble(p[i], d)) return false;
    v.push_back(d);
  }
  const std::string& kind = p[0];
  if (kind == "const" && v.size() == 1) {
    out = kora_sim::Signal::Constant(int32_t(v[0]));
  } else if (kind == "ramp" && v.size() == 2) {
    out = kora_sim::Signal::Ramp(int32_t(v[0]), int32_t(v[1]));
  } else if (kind == "noise" && (v.size() == 2 || v.size() == 3)) {
    out = kora_sim::Signal::Noise(int32_t(v[0]), int32_t(v[1]), v.size() == 3 ? uint32_t(v[2]) : 1u);
  } else if ((kind == "volts" || kind == "ohms") && v.size() == 4) {
    out = kora_sim::Signal::Quantity(v[0], {v[1], v[2], v[3]});
  } else if (kind == "ohms" && (v.size() == 1 || v.size() == 2)) {
    int g = v.size() == 2 ? int(v[1]) : 0;
    if (g < 0 || g > 3) return false;
    out = kora_sim::Signal::Quantity(v[0], kora_sim::Scaling::DefaultResistance(g));
  } else if (kind == "temp" && v.size() == 5) {
    double perDegree = v[1];
    out = kora_sim::Signal::Temperature(v[0], [perDegree](double c) { return c * perDegree; }, {v[2], v[3], v[4]});
  } else {
    return false;
  }
  return true;
}

// Physical channels 0 to 39 and ID-chip bus positions 0 to 3, as the simulator has them.
constexpr int kPhysicalChannels = 40, kChipPositions = 4;

// An ID chip at a bus position: its ROM code and memory image.
struct Chip {
  std::array<uint8_t, 6> rom;
  std::vector<uint8_t> memory;
};

// What the sensor connector carries: the signals of the channels it names and its ID chips.
struct Connector {
  std::string name;
  std::optional<kora_sim::Signal> allSignals, allResistances;
  std::map<int, kora_sim::Signal> signals, resistances;
  std::map<int, Chip> chips;  // by bus position

  bool Empty() const {
    return !allSignals && !allResistances && signals.empty() && resistances.empty() && chips.empty();
  }
  bool Names(int channel) const {
    return allSignals || allResistances || signals.count(channel) != 0 || resistances.count(channel) != 0;
  }
  // A channel's own signal wins over the one of 'all'; a channel that is named nowhere reads 0.
  kora_sim::Signal SignalOf(int channel) const {
    if (auto s = signals.find(channel); s != signals.end()) return s->second;
    return allSignals.value_or(kora_sim::Signal());
  }
  // Without a resistance of its own, a channel reads its one signal either way.
  kora_sim::Signal ResistanceOf(int channel) const {
    if (auto s = resistances.find(channel); s != resistances.end()) return s->second;
    if (allResistances) return *allResistances;
    return SignalOf(channel);
  }
};

// Puts `on` on the module in the place of `off`: each channel and chip position that either of them
// names takes what `on` gives it (nothing, when only `off` names it).
void PutOn(kora_sim::Simulator& sim, const Connector& on, const Connector& off) {
  for (int channel = 0; channel < kPhysicalChannels; ++channel) {
    if (!on.Names(channel) && !off.Names(channel)) continue;
    sim.SetSignal(channel, on.SignalOf(channel));
    sim.SetResistanceSignal(channel, on.ResistanceOf(channel));
  }
  for (int position = 0; position < kChipPositions; ++position) {
    if (auto chip = on.chips.find(position); chip != on.chips.end())
      sim.SetIdChip(position, chip->second.rom, chip->second.memory);
    else if (off.chips.count(position) != 0)
      sim.RemoveIdChip(position);
  }
}

std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char tmp[4];
  for (uint8_t x : b) {
    std::snprintf(tmp, sizeof tmp, "%02X ", x);
    s += tmp;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "korasim: %s (see korasim --help)\n", what.c_str());
  return 2;
}

// A failure of the run itself, not of the command line.
int Refuse(const std::string& what) {
  std::fprintf(stderr, "korasim: %s\n", what.c_str());
  return 1;
}

std::string Cause(int error) { return std::strerror(error); }

// The device root and its dev folder, made when missing; a root that had to be made is said,
// since it is most likely a mistyped one. Empty on success, else what went wrong.
std::string PrepareRoot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists(root, ec)) {
    fs::create_directories(root, ec);
    if (ec) return "cannot create the device root " + root.string() + ": " + ec.message();
    std::fprintf(stderr, "korasim: the device root %s did not exist; created it\n", root.string().c_str());
  } else if (!fs::is_directory(root, ec)) {
    return "the device root " + root.string() + " is not a folder";
  }
  fs::path dev = root / "dev";
  if (!fs::is_directory(dev, ec)) {
    fs::create_directories(dev, ec);
    if (ec) return "cannot create " + dev.string() + ": " + ec.message();
  }
  return {};
}

// Holds the claim on one COM port of one device root for as long as the program runs, so that a
// second korasim cannot take over the first one's link (and remove it on exit, leaving the first
// unreachable). The claim is a lock on a hidden file beside the link, which holds the claimant's
// process ID and what it simulates; the file goes when the claim is given up.
class PortClaim {
 public:
  ~PortClaim() { Release(); }

  // Empty on success; else why not, naming the running korasim when there is one.
  std::string Take(const std::filesystem::path& dev, uint32_t port) {
    path_ = dev / (".COM" + std::to_string(port) + ".korasim");
    for (int attempt = 0; attempt < 10; ++attempt) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd_ < 0) return "cannot publish in " + dev.string() + ": " + Cause(errno);
      if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        std::string holder = Holder();
        ::close(fd_);
        fd_ = -1;
        if (error != EWOULDBLOCK) return "cannot lock " + path_.string() + ": " + Cause(error);
        return "COM" + std::to_string(port) + " of " + dev.parent_path().string() + " is already published by " +
               (holder.empty() ? std::string("another korasim") : holder) +
               "; stop that one first, or choose another --port or --root";
      }
      // The file may have been removed by the claimant that just gave it up: then this lock is
      // on a file nobody else will look at, and the claim is taken again on a new one.
      struct stat locked {}, named {};
      if (::fstat(fd_, &locked) == 0 && ::stat(path_.c_str(), &named) == 0 && locked.st_ino == named.st_ino &&
          locked.st_dev == named.st_dev)
        return {};
      ::close(fd_);
      fd_ = -1;
    }
    return "cannot lock " + path_.string();
  }

  void Describe(const std::string& what) {
    if (fd_ < 0) return;
    std::string text = "korasim process " + std::to_string(getpid()) + " (" + what + ")\n";
    if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) != ssize_t(text.size())) {
      // The claim holds without its description; a second korasim only names it less well.
    }
  }

  void Release() {
    if (fd_ < 0) return;
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string Holder() const {
    char buf[256];
    ssize_t n = ::pread(fd_, buf, sizeof buf - 1, 0);
    if (n <= 0) return {};
    std::string text(buf, size_t(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == 0)) text.pop_back();
    return text;
  }

  std::filesystem::path path_;
  int fd_ = -1;
};

// ---- The run's steps -----------------------------------------------------------------------------

// What the command line asks for.
struct Settings {
  kora_sim::Options options;
  std::string model = "25";
  long long port = 1;
  std::string root;
  bool publish = true, logFrames = false;
  // The connector the options give, and the alternative that SIGUSR1 puts in its place.
  Connector connectors[2];
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> mainImages;
  std::vector<uint8_t> userImage;
  long long digital = 0;

  Settings() {
    connectors[0].name = "the connector given first";
    connectors[1].name = "the alternative connector";
  }
};

// --signal, --resistance and their --swap- forms: CH=SOURCE for one connector. Empty, or the error.
std::string ReadSignalOption(const std::string& option, const std::string& v, Settings& settings) {
  Connector& connector = settings.connectors[option.rfind("--swap-", 0) == 0 ? 1 : 0];
  const bool resistance = option.ends_with("resistance");
  size_t eq = v.find('=');
  if (eq == std::string::npos) return "bad signal " + v;
  kora_sim::Signal s;
  if (!ParseSignal(v.substr(eq + 1), s)) return "bad signal source " + v;
  std::string ch = v.substr(0, eq);
  long long c = -1;
  if (ch == "all")
    (resistance ? connector.allResistances : connector.allSignals) = s;
  else if (!ParseLong(ch, c) || c < 0 || c >= kPhysicalChannels)
    return "bad channel " + ch;
  else
    (resistance ? connector.resistances : connector.signals)[int(c)] = s;
  return {};
}

// --id-chip and --swap-id-chip: POS=ROM[:FILE]. Empty, or the error.
std::string ReadIdChipOption(const std::string& option, const std::string& v, Settings& settings) {
  size_t eq = v.find('=');
  long long pos = -1;
  if (eq == std::string::npos || !ParseLong(v.substr(0, eq), pos) || pos < 0 || pos >= kChipPositions)
    return "bad ID chip " + v;
  auto parts = Split(v.substr(eq + 1), ':');
  if (parts[0].size() != 12) return "an ID chip's ROM code has 12 hexadecimal digits: " + v;
  Chip c{};
  for (size_t k = 0; k < 6; ++k) {
    long long byte = 0;
    if (!ParseLong("0x" + parts[0].substr(2 * k, 2), byte)) return "bad ROM code " + parts[0];
    c.rom[k] = uint8_t(byte);
  }
  if (parts.size() > 1 && !ReadFile(parts[1], c.memory)) return "cannot read " + parts[1];
  settings.connectors[option == "--swap-id-chip" ? 1 : 0].chips[int(pos)] = std::move(c);
  return {};
}

// The module's own options: memories, identity, timing and A/D readings. Empty, or the error.
std::string ReadModuleOption(const std::string& a, const std::string& v, Settings& settings) {
  kora_sim::Options& options = settings.options;
  if (a == "--main-memory") {
    size_t eq = v.find('=');
    long long addr = 0;
    std::vector<uint8_t> bytes;
    if (eq == std::string::npos || !ParseLong(v.substr(0, eq), addr)) return "bad main memory " + v;
    if (!ReadFile(v.substr(eq + 1), bytes)) return "cannot read " + v.substr(eq + 1);
    settings.mainImages.emplace_back(uint32_t(addr), std::move(bytes));
  } else if (a == "--user-memory") {
    if (!ReadFile(v, settings.userImage)) return "cannot read " + v;
  } else if (a == "--serial") {
    options.identity.serial = v;
  } else if (a == "--firmware") {
    options.identity.firmware = v;
  } else if (a == "--cal-busy") {
    long long ms = 0;
    if (!ParseLong(v, ms) || ms < 0) return "bad time " + v;
    options.calibrationBusyMs = uint32_t(ms);
  } else if (a == "--ad-readings") {
    auto parts = Split(v, ',');
    if (parts.size() != 4) return "--ad-readings takes four readings: " + v;
    for (size_t k = 0; k < 4; ++k) {
      long long reading = 0;
      if (!ParseLong(parts[k], reading) || reading < -32768 || reading > 32767) return "bad A/D reading " + v;
      options.adReadings[k] = int16_t(reading);
    }
  }
  return {};
}

// The command line: -1 to go on, else the exit code (help or the model list shown, or an error).
int ReadOptions(int argc, char** argv, Settings& settings) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v, error;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--list-models") {
      for (const auto& m : kora_sim::ModelTable())
        std::printf("%2d  %-11s  device type %d, generation %d, acquisition type %d\n", m.row,
                    m.FullPartNumber().c_str(), m.deviceType, m.generation, m.acquisitionType);
      return 0;
    } else if (a == "--model" && value(v)) {
      settings.model = v;
    } else if (a == "--port" && value(v)) {
      if (!ParseLong(v, settings.port) || settings.port < 1 || settings.port > 255)
        return Fail("bad port " + v + ": a COM port is 1 to 255");
    } else if (a == "--root" && value(v)) {
      settings.root = v;
    } else if (a == "--no-publish") {
      settings.publish = false;
    } else if ((a == "--signal" || a == "--resistance" || a == "--swap-signal" || a == "--swap-resistance") &&
               value(v)) {
      error = ReadSignalOption(a, v, settings);
    } else if ((a == "--connector" || a == "--swap-connector") && value(v)) {
      settings.connectors[a == "--swap-connector" ? 1 : 0].name = v;
    } else if (a == "--digital" && value(v)) {
      if (!ParseLong(v, settings.digital)) return Fail("bad digital inputs " + v);
    } else if ((a == "--id-chip" || a == "--swap-id-chip") && value(v)) {
      error = ReadIdChipOption(a, v, settings);
    } else if ((a == "--main-memory" || a == "--user-memory" || a == "--serial" || a == "--firmware" ||
                a == "--cal-busy" || a == "--ad-readings") &&
               value(v)) {
      error = ReadModuleOption(a, v, settings);
    } else if (a == "--pace") {
      settings.options.pace = true;
    } else if (a == "--log") {
      settings.logFrames = true;
    } else {
      return Fail("unknown or incomplete option " + a);
    }
    if (!error.empty()) return Fail(error);
  }
  return -1;
}

// The signals the main thread waits for, blocked in every thread: the simulator's thread must not
// take them, and a swap of the connector is made on the main thread, between two waits.
sigset_t BlockWaitedSignals() {
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGINT);
  sigaddset(&waited, SIGTERM);
  sigaddset(&waited, SIGHUP);
  sigaddset(&waited, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &waited, nullptr);
  return waited;
}

// The device root (the option, else the one the handheld program is given, else the default),
// made ready, and the claim on the port taken. Empty, or why not.
std::string ClaimPort(const Settings& settings, PortClaim& claim, std::filesystem::path& deviceRoot) {
  std::string root = settings.root;
  const char* env = std::getenv("ORVALIS_DEVICE_ROOT");
  if (root.empty() && env != nullptr && *env != 0) root = env;
  deviceRoot = root.empty() ? platform::DeviceRoot() : std::filesystem::path(root);
  if (std::string e = PrepareRoot(deviceRoot); !e.empty()) return e;
  return claim.Take(deviceRoot / "dev", uint32_t(settings.port));
}

// Prints the frames the module exchanged since the last call (with --log), and forgets them.
void PrintFrames(kora_sim::Simulator& sim, bool logFrames, std::chrono::steady_clock::time_point start) {
  auto log = sim.Log();
  sim.ClearLog();  // kept only as long as it takes to print it
  if (!logFrames) return;
  for (const auto& e : log) {
    double t = std::chrono::duration<double>(e.time - start).count();
    std::fprintf(stderr, "%10.3f %s %s%s%s\n", t, e.direction == kora_sim::Direction::ToModule ? "->" : "<-",
                 Hex(e.bytes).c_str(), e.note.empty() ? "" : "  ; ", e.note.c_str());
  }
}

// Runs until a signal to end: the frames printed as they come, each SIGUSR1 swapping the connector.
void Serve(kora_sim::Simulator& sim, const sigset_t& waited, const Settings& settings) {
  const Connector* connectors = settings.connectors;
  const bool swappable = !connectors[1].Empty();
  int on = 0;  // the connector on the module
  if (swappable)
    std::printf("korasim: %s is on the connector; to put %s on it: kill -USR1 %d\n", connectors[0].name.c_str(),
                connectors[1].name.c_str(), int(getpid()));
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    timespec wait{0, 200 * 1000 * 1000};
    int sig = sigtimedwait(&waited, nullptr, &wait);
    PrintFrames(sim, settings.logFrames, start);
    if (sig == SIGUSR1) {
      if (swappable) {
        on = 1 - on;
        PutOn(sim, connectors[on], connectors[1 - on]);
        std::printf("korasim: %s is on the connector now; to put %s on it again: kill -USR1 %d\n",
                    connectors[on].name.c_str(), connectors[1 - on].name.c_str(), int(getpid()));
      } else {
        std::printf("korasim: SIGUSR1 swaps the connector for an alternative one, and none was given "
                    "(--swap-signal, --swap-resistance, --swap-id-chip)\n");
      }
      std::fflush(stdout);
      continue;
    }
    if (sig > 0) break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (const int exit = ReadOptions(argc, argv, settings); exit >= 0) return exit;
  long long row = 0;
  const kora_sim::Model* m = ParseLong(settings.model, row) ? kora_sim::FindModelByRow(int(row))
                                                            : kora_sim::FindModelByPartNumber(settings.model);
  if (m == nullptr) return Fail("unknown model " + settings.model);
  settings.options.modelRow = m->row;
  if (!ParseLong(settings.model, row) && settings.model.size() == 11) settings.options.identity.partNumber = settings.model;

  const sigset_t waited = BlockWaitedSignals();
  PortClaim claim;
  std::filesystem::path deviceRoot;
  if (settings.publish)
    if (std::string e = ClaimPort(settings, claim, deviceRoot); !e.empty()) return Refuse(e);

  kora_sim::Simulator sim(settings.options);
  PutOn(sim, settings.connectors[0], settings.connectors[1]);
  for (const auto& img : settings.mainImages) sim.LoadMainMemory(img.first, img.second);
  if (!settings.userImage.empty()) sim.LoadUserMemory(0, settings.userImage);
  sim.SetDigitalInputs(uint8_t(settings.digital));

  std::string slave = sim.Start();
  if (slave.empty()) return Refuse("cannot start: " + sim.LastError());
  if (settings.publish) {
    if (!sim.Publish(deviceRoot, uint32_t(settings.port))) return Refuse("cannot publish: " + sim.LastError());
    claim.Describe(m->FullPartNumber() + " on " + slave);
    std::printf("korasim: %s (%s) on %s, published as %s\n", m->FullPartNumber().c_str(),
                ("row " + std::to_string(m->row)).c_str(), slave.c_str(), sim.PublishedPath().c_str());
  } else {
    std::printf("korasim: %s (row %d) on %s\n", m->FullPartNumber().c_str(), m->row, slave.c_str());
  }
  Serve(sim, waited, settings);
  sim.Stop();
  claim.Release();
  std::printf("korasim: stopped\n");
  return 0;
}
