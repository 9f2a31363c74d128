// korasim: a simulated measurement module on a pseudo-terminal, published as dev/COM<N> under the
// device root, running until interrupted (Ctrl-C, SIGTERM).
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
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
    "  --port N             COM port number to publish (default 1)\n"
    "  --root DIR           device root (default: $ORVALIS_DEVICE_ROOT, else\n"
    "                       ~/.local/share/orvalis/device)\n"
    "  --no-publish         do not publish; only print the pseudo-terminal's path\n"
    "  --signal CH=SOURCE   signal of physical channel CH (0 to 39, or 'all'); SOURCE is one of\n"
    "                         const:COUNT                  the same raw count in every scan\n"
    "                         ramp:START:STEP              START + STEP x scan number\n"
    "                         noise:CENTER:AMP[:SEED]      uniform in CENTER +- AMP\n"
    "                         volts:V:OFFSET:GAIN:ADDEND   the count that the host's scaling\n"
    "                                                      (count - OFFSET) x GAIN + ADDEND maps to V\n"
    "                         ohms:R[:G]                   R ohms through the host's default\n"
    "                                                      resistance table at gain code G (default 0)\n"
    "                         temp:C:V_PER_C:OFFSET:GAIN:ADDEND\n"
    "                                                      C degrees of a linear sensor giving V_PER_C\n"
    "                                                      volts per degree, then as volts:\n"
    "                       Channels without a signal read 0. Repeat --signal for more channels.\n"
    "  --digital BITS       digital inputs 0 to 3 as a number (default 0)\n"
    "  --id-chip POS=ROM[:FILE]  ID chip at bus position 0 to 3 with a ROM code of 12 hexadecimal\n"
    "                       digits and, optionally, its memory image from FILE\n"
    "  --main-memory ADDR=FILE   load FILE into main memory at ADDR (decimal or 0x hex)\n"
    "  --user-memory FILE   load FILE into user memory at address 0\n"
    "  --serial TEXT        serial number in the identity EEPROM (8 characters)\n"
    "  --firmware TEXT      firmware text of the info reply (5 characters)\n"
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
  } else if (kind == "volts" && v.size() == 4) {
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

}  // namespace

int main(int argc, char** argv) {
  kora_sim::Options options;
  std::string model = "25";
  long long port = 1;
  std::string root;
  bool publish = true, logFrames = false;
  struct SignalArg { int channel; kora_sim::Signal signal; };
  std::vector<SignalArg> signalArgs;
  struct Chip { int pos; std::array<uint8_t, 6> rom; std::vector<uint8_t> mem; };
  std::vector<Chip> chips;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> mainImages;
  std::vector<uint8_t> userImage;
  long long digital = 0;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--list-models") {
      for (const auto& m : kora_sim::ModelTable())
        std::printf("%2d  %-11s  device type %d, generation %d, acquisition type %d\n", m.row,
                    m.FullPartNumber().c_str(), m.deviceType, m.generation, m.acquisitionType);
      return 0;
    } else if (a == "--model" && value(v)) {
      model = v;
    } else if (a == "--port" && value(v)) {
      if (!ParseLong(v, port) || port < 0 || port > 255) return Fail("bad port " + v);
    } else if (a == "--root" && value(v)) {
      root = v;
    } else if (a == "--no-publish") {
      publish = false;
    } else if (a == "--signal" && value(v)) {
      size_t eq = v.find('=');
      if (eq == std::string::npos) return Fail("bad signal " + v);
      kora_sim::Signal s;
      if (!ParseSignal(v.substr(eq + 1), s)) return Fail("bad signal source " + v);
      std::string ch = v.substr(0, eq);
      long long c = -1;
      if (ch != "all" && (!ParseLong(ch, c) || c < 0 || c > 39)) return Fail("bad channel " + ch);
      signalArgs.push_back({int(c), s});
    } else if (a == "--digital" && value(v)) {
      if (!ParseLong(v, digital)) return Fail("bad digital inputs " + v);
    } else if (a == "--id-chip" && value(v)) {
      size_t eq = v.find('=');
      long long pos = -1;
      if (eq == std::string::npos || !ParseLong(v.substr(0, eq), pos) || pos < 0 || pos > 3)
        return Fail("bad ID chip " + v);
      auto parts = Split(v.substr(eq + 1), ':');
      if (parts[0].size() != 12) return Fail("an ID chip's ROM code has 12 hexadecimal digits: " + v);
      Chip c{int(pos), {}, {}};
      for (size_t k = 0; k < 6; ++k) {
        long long byte = 0;
        if (!ParseLong("0x" + parts[0].substr(2 * k, 2), byte)) return Fail("bad ROM code " + parts[0]);
        c.rom[k] = uint8_t(byte);
      }
      if (parts.size() > 1 && !ReadFile(parts[1], c.mem)) return Fail("cannot read " + parts[1]);
      chips.push_back(std::move(c));
    } else if (a == "--main-memory" && value(v)) {
      size_t eq = v.find('=');
      long long addr = 0;
      std::vector<uint8_t> bytes;
      if (eq == std::string::npos || !ParseLong(v.substr(0, eq), addr)) return Fail("bad main memory " + v);
      if (!ReadFile(v.substr(eq + 1), bytes)) return Fail("cannot read " + v.substr(eq + 1));
      mainImages.emplace_back(uint32_t(addr), std::move(bytes));
    } else if (a == "--user-memory" && value(v)) {
      if (!ReadFile(v, userImage)) return Fail("cannot read " + v);
    } else if (a == "--serial" && value(v)) {
      options.identity.serial = v;
    } else if (a == "--firmware" && value(v)) {
      options.identity.firmware = v;
    } else if (a == "--cal-busy" && value(v)) {
      long long ms = 0;
      if (!ParseLong(v, ms) || ms < 0) return Fail("bad time " + v);
      options.calibrationBusyMs = uint32_t(ms);
    } else if (a == "--pace") {
      options.pace = true;
    } else if (a == "--log") {
      logFrames = true;
    } else {
      return Fail("unknown or incomplete option " + a);
    }
  }

  long long row = 0;
  const kora_sim::Model* m = ParseLong(model, row) ? kora_sim::FindModelByRow(int(row))
                                                   : kora_sim::FindModelByPartNumber(model);
  if (m == nullptr) return Fail("unknown model " + model);
  options.modelRow = m->row;
  if (!ParseLong(model, row) && model.size() == 11) options.identity.partNumber = model;

  // Signals are waited for in this thread only; the simulator's thread must not take them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  kora_sim::Simulator sim(options);
  for (const auto& s : signalArgs) {
    if (s.channel < 0) sim.SetAllSignals(s.signal);
  }
  for (const auto& s : signalArgs) {
    if (s.channel >= 0) sim.SetSignal(s.channel, s.signal);
  }
  for (const auto& c : chips) sim.SetIdChip(c.pos, c.rom, c.mem);
  for (const auto& img : mainImages) sim.LoadMainMemory(img.first, img.second);
  if (!userImage.empty()) sim.LoadUserMemory(0, userImage);
  sim.SetDigitalInputs(uint8_t(digital));

  std::string slave = sim.Start();
  if (slave.empty()) return Fail("cannot start: " + sim.LastError());
  if (publish) {
    std::filesystem::path r = root.empty() ? platform::DeviceRoot() : std::filesystem::path(root);
    if (!sim.Publish(r, uint32_t(port))) return Fail("cannot publish: " + sim.LastError());
    std::printf("korasim: %s (%s) on %s, published as %s\n", m->FullPartNumber().c_str(),
                ("row " + std::to_string(m->row)).c_str(), slave.c_str(), sim.PublishedPath().c_str());
  } else {
    std::printf("korasim: %s (row %d) on %s\n", m->FullPartNumber().c_str(), m->row, slave.c_str());
  }
  std::fflush(stdout);

  auto start = std::chrono::steady_clock::now();
  for (;;) {
    timespec wait{0, 200 * 1000 * 1000};
    int sig = sigtimedwait(&stopSignals, nullptr, &wait);
    auto log = sim.Log();
    sim.ClearLog();  // kept only as long as it takes to print it
    if (logFrames) {
      for (const auto& e : log) {
        double t = std::chrono::duration<double>(e.time - start).count();
        std::fprintf(stderr, "%10.3f %s %s%s%s\n", t, e.direction == kora_sim::Direction::ToModule ? "->" : "<-",
                     Hex(e.bytes).c_str(), e.note.empty() ? "" : "  ; ", e.note.c_str());
      }
    }
    if (sig > 0) break;
  }
  sim.Stop();
  std::printf("korasim: stopped\n");
  return 0;
}
