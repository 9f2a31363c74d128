// Writes the cross test's measurements with the handheld's own datalog writer, into the device
// root that ORVALIS_DEVICE_ROOT names, and prints the host path of each log, one per line, in
// scenario order. A program of its own: the handheld build's reader classes have the same names
// as the desktop library's, so the two never share a process.
#include <cstdio>
#include <span>
#include <string>

#include "engine/datalog.h"
#include "handheld_scenarios.h"
#include "platform/device_root.h"
#include "platform/text.h"
#include "platform/time.h"

int main() {
  const std::u16string folder = u"\\Orvalis\\Logs\\";
  auto host = platform::MapDevicePath(folder);
  if (!host) return 2;
  std::error_code ec;
  std::filesystem::create_directories(*host, ec);
  for (const handheld_logs::Scenario& s : handheld_logs::Scenarios()) {
    DatalogDescription d;
    d.sampleIntervalMs = s.intervalMs;
    for (const handheld_logs::SensorSpec& sensor : s.sensors) {
      DatalogSensorInfo info;
      info.name = platform::Widen(sensor.name);
      info.method = sensor.method;
      info.radius = sensor.radius;
      info.theta = sensor.theta;
      info.thetaText = sensor.thetaText;
      d.sensors.push_back(info);
    }
    d.waferRadiusOrX = s.waferRadiusOrX;
    d.waferFlatCenter = s.waferFlatCenter;
    d.waferWidthOrY = s.waferWidthOrY;
    d.waferStyle = s.waferStyle;
    d.formFactorCode = platform::Widen(s.formFactorCode);
    d.partNumber = platform::Widen(s.partNumber);
    d.serialNumber = platform::Widen(s.serialNumber);
    d.waferId = platform::Widen(s.waferId);
    d.moduleSerialNumber = platform::Widen(s.moduleSerialNumber);
    d.moduleFirmware = platform::Widen(s.moduleFirmware);
    d.modulePartNumber = platform::Widen(s.modulePartNumber);
    d.voltageCalDate = s.voltageCalDate;
    d.resistanceCalDate = s.resistanceCalDate;
    d.adapterCalDate = s.adapterCalDate;
    d.adapterId = platform::Widen(s.adapterId);

    uint32_t failure = 0;
    CDatalogWriter writer([&](DatalogNotice, uint32_t code) { failure = code == 0 ? 1 : code; });
    writer.SetClock([] {
      return platform::FileTime::FromValue(platform::kFileTimeUnixEpoch +
                                           uint64_t(handheld_logs::kUnixStart) * platform::kFileTimeTicksPerSecond);
    });
    if (writer.OpenDatalog(d, platform::Widen(s.prefix), platform::Widen(s.comment), platform::Widen(s.operatorName),
                           folder) != 0)
      return 3;
    for (const handheld_logs::RowSpec& r : s.rows) {
      DatalogRowStats st{r.stats[0], r.stats[1], r.stats[2], r.stats[3], r.stats[4], r.stats[5], r.stats[6]};
      if (writer.WriteDatalogRow(r.elapsedMs, std::span<const float>(r.values), r.reference, st) != 0) return 4;
    }
    writer.CloseDatalog();
    if (failure != 0) return 5;
    auto path = platform::MapDevicePath(writer.GetDatalogPath());
    if (!path) return 6;
    std::printf("%s\n", path->c_str());
  }
  return 0;
}
