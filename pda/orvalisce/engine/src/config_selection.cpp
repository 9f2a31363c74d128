// What is connected: the sensor and adapter IDs, the sensor configuration (from an ID chip, from a
// configuration file whose wafer ID matches, or chosen by the user's selection policy), a
// resistance standard, and the configurations synthesised for raw measurements.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "engine/errors.h"
#include "engine/helpers.h"
#include "engine/id_chip.h"
#include "engine/kora_exec.h"
#include "engine/module_access.h"
#include "engine/strings.h"
#include "korafile/config_access.h"
#include "korafile/config_exports.h"
#include "korafile/test_spec.h"
#include "platform/device_root.h"
#include "platform/folder_listing.h"
#include "platform/text.h"

using namespace engine;

namespace {

// Bus positions of the ID chips.
constexpr uint32_t kSensorChip = 1;
constexpr uint32_t kAdapterChip = 0;

// The strings of the selection policy's messages and of the file chooser's title.
constexpr uint32_t kCaptionString = 1;
constexpr uint32_t kSelectSensorFileString = 214;
constexpr uint32_t kNoSensorDetectedString = 215;
constexpr uint32_t kAlwaysSelectString = 293;
constexpr uint32_t kNoConfigForSensorString = 294;

// Platform error numbers of a folder search.
constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrPathNotFound = 3;

// The synthesised configurations' sensor positions: indexes 0 to 7 on one half of a diameter, 8 the
// centre, 9 to 16 the other half, the rest at the centre.
void RawPosition(int32_t i, double* radius, double* theta) {
  if (i < 8) {
    *radius = 160.0 - 20.0 * i;
    *theta = 90.0;
  } else if (i == 8) {
    *radius = 0.0;
    *theta = 270.0;
  } else if (i <= 16) {
    *radius = 20.0 * (i - 8);
    *theta = 270.0;
  } else {
    *radius = 0.0;
    *theta = 0.0;
  }
}

using platform::Widen;

char16_t FoldCase(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

std::u16string WithBackslashes(std::u16string path) {
  std::replace(path.begin(), path.end(), u'/', u'\\');
  return path;
}


// The names of the files of a handheld folder whose extension is `extension` (without case), in
// name order so that "the first match" is the same every time. *error receives 3 when the folder
// cannot be listed, 2 when it holds no such file, else 0.
std::vector<std::u16string> ListFolder(const std::u16string& folder, std::u16string_view extension,
                                       uint32_t* error) {
  std::u16string pattern = folder;
  if (!pattern.empty() && pattern.back() != u'\\' && pattern.back() != u'/') pattern += u'\\';
  pattern += u"*";
  pattern += extension;
  // A folder search on the device finds hidden files too.
  std::vector<platform::FolderEntry> entries;
  const uint32_t e = platform::ListDeviceFolder(pattern, platform::kListFiles | platform::kListHidden, entries);
  *error = e == 0 ? 0 : e == kErrFileNotFound ? kErrFileNotFound : kErrPathNotFound;
  std::vector<std::u16string> names;
  for (auto& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace

// ---- Identities ---------------------------------------------------------------------------------

uint32_t CKoraExec::ReadSensorIds() {
  const uint32_t session = session_.load();
  if (session == 0) return DAQ_ERR_PORT_NOT_OPEN;
  char sensor[kKoraWaferIdChars + 1] = {};
  char adapter[kKoraWaferIdChars + 1] = {};
  const uint32_t r = module_->GetWaferID(session, sensor, nullptr, adapter, nullptr);
  sensor[kKoraWaferIdChars] = 0;
  adapter[kKoraWaferIdChars] = 0;
  bool noSensor;
  {
    std::lock_guard<std::mutex> lock(infoLock_);
    sensorId_ = Widen(sensor);
    adapterId_ = Widen(adapter);
    noSensor = sensorId_.empty();
  }
  if (r != 0) return r;
  return noSensor ? DAQ_ERR_NO_SENSOR : 0;
}

// ---- The decision ---------------------------------------------------------------------------------

uint32_t CKoraExec::SelectSensorConfig(uint32_t pollResult, bool* reported) {
  *reported = false;
  standardDetected_ = false;
  if (pollResult != 0 && pollResult != DAQ_ERR_NO_SENSOR) return pollResult;
  if (rawMode_ == kRawModeOhms || rawMode_ == kRawModeMillivolts) return SelectRawConfig();
  if (pollResult == DAQ_ERR_NO_SENSOR) return ApplySelectMethod(DAQ_ERR_NO_SENSOR);
  if (generation_.load() == 1 && deviceType_ == 2) {
    // These modules may report the wafer's chip in the adapter's place.
    std::lock_guard<std::mutex> lock(infoLock_);
    if (sensorId_.empty() && !adapterId_.empty()) std::swap(sensorId_, adapterId_);
  }
  bool standard = false;
  uint32_t result = LoadConfigsFromIds(reported, &standard);
  // A step that told the window already has ended the measurement: no selector after it.
  if (*reported) return result;
  if (!standardDetected_.load()) {
    const uint32_t method = GetWaferSelectMethod(true);
    if (method == 2 || method == 3) result = ApplySelectMethod(result);
  }
  if (result == 0) return 0;
  // The selection policy's own outcomes (cancelled, preselected configuration missing) reach the
  // window as WM_KORA_ERROR with their own texts.
  if (result == DAQ_ERR_SELECTION_CANCELLED || result == GEN_ERR_PRESELECTED_CONFIG) return result;
  if (result == FILE_ERR_NOT_FOUND)
    host_.Post(WM_KORA_CONFIG_FILE_MISSING, uint64_t(GetLastError()), 0);
  else
    host_.Post(WM_KORA_CONFIG_INVALID);
  *reported = true;
  return result;
}

uint32_t CKoraExec::LoadConfigsFromIds(bool* reported, bool* standardOut) {
  *standardOut = false;
  std::u16string sensor, adapter;
  {
    std::lock_guard<std::mutex> lock(infoLock_);
    sensor = sensorId_;
    adapter = adapterId_;
  }
  if (sensor.empty()) {
    host_.Post(WM_KORA_ERROR, 0, int64_t(DAQ_ERR_SENSOR_ID));
    *reported = true;
    return DAQ_ERR_SENSOR_ID;
  }

  CWaferConfig* adapterConfig = nullptr;
  COhmCal* adapterStandard = nullptr;
  bool adapterIsStandard = false;
  uint32_t adapterResult = FILE_ERR_NOT_FOUND;
  if (!adapter.empty()) {
    std::u16string adapterPath;
    adapterResult =
        LoadConfigForId(kAdapterChip, adapter, &adapterIsStandard, &adapterPath, &adapterStandard, &adapterConfig);
  }

  CWaferConfig* config = nullptr;
  COhmCal* standard = nullptr;
  bool isStandard = false;
  std::u16string path;
  uint32_t r = LoadConfigForId(kSensorChip, sensor, &isStandard, &path, &standard, &config);
  if (r != 0) {
    DisposeWaferConfig(adapterConfig);
    DisposeOhmCal(adapterStandard);
    return r;
  }

  if (deviceType_ == 3 || deviceType_ == 4) {
    // Two connectors of one wafer: both chips must tell the same about being a standard.
    if (adapterResult == 0 && adapterIsStandard != isStandard) {
      DisposeWaferConfig(adapterConfig);
      DisposeOhmCal(adapterStandard);
      DisposeWaferConfig(config);
      DisposeOhmCal(standard);
      host_.Post(WM_KORA_ERROR, 0, int64_t(DAQ_ERR_SENSOR_ID));
      *reported = true;
      return DAQ_ERR_SENSOR_ID;
    }
    if (isStandard && adapterStandard != nullptr) {
      // The second half of a two-part standard lies on the channels after the first 17.
      int32_t count = std::min<int32_t>(adapterStandard->GetNResistors(), 17);
      count = std::min<int32_t>(count, int32_t(logicalChannels_) - 17);
      if (generation_.load() == 1) count = std::min<int32_t>(count, 14);
      if (count > 0) standard->AppendResistances(count, adapterStandard->GetResistances());
    }
  }

  if (!isStandard) {
    config->SetWaferID(sensor.c_str());
    ReplaceConfig(config, path);
  } else {
    standardDetected_ = true;
    standard->SetCalPackID(sensor.c_str());
    r = MakeRawConfig(true, standard->GetNominalResistance(), standard->GetNResistors());
    std::lock_guard<std::mutex> lock(configLock_);
    if (r == 0 && config_ != nullptr) config_->SetWaferID(sensor.c_str());
    DisposeOhmCal(standard_);
    standard_ = standard;
  }
  *standardOut = isStandard;

  DisposeOhmCal(adapterStandard);  // a standard found for the adapter alone is not used
  std::lock_guard<std::mutex> lock(configLock_);
  DisposeWaferConfig(adapterConfig_);
  if (adapter.empty() || adapterResult != 0 || adapterConfig == nullptr) {
    DisposeWaferConfig(adapterConfig);
    adapterConfig_ = nullptr;
    adapterConfigInUse_ = false;
  } else {
    adapterConfig_ = adapterConfig;
    adapterConfigInUse_ = true;
  }
  return r;
}

uint32_t CKoraExec::LoadConfigForId(uint32_t chip, const std::u16string& id, bool* standard, std::u16string* path,
                                    COhmCal** cal, CWaferConfig** config) {
  *standard = false;
  path->clear();
  *cal = nullptr;
  *config = nullptr;

  // The ID chip first; any failure there falls back to the files.
  if (std::unique_ptr<IModuleMemory> memory = module_->Memory(session_.load())) {
    CWaferConfig* chipConfig = nullptr;
    COhmCal* chipStandard = nullptr;
    int isStandard = 0;
    if (LoadIdChipContents(*memory, chip, &chipConfig, &chipStandard, &isStandard) == 0) {
      if (isStandard != 0) {
        *standard = true;
        chipStandard->SetCalPackID(id.c_str());
        *cal = chipStandard;
      } else {
        *config = chipConfig;
      }
      return 0;
    }
  }

  std::u16string found;
  FindConfigFileById(id, &found);
  if (!found.empty()) {
    CWaferConfig* fileConfig = nullptr;
    const uint32_t r = ReadWaferConfigFile(found.c_str(), &fileConfig);
    if (r != 0) return r;
    *config = fileConfig;
    *path = found;
    return 0;
  }
  FindOhmFileById(id, &found);
  if (!found.empty()) {
    *standard = true;
    COhmCal* fileStandard = nullptr;
    const uint32_t r = ReadOhmCalFile(found.c_str(), &fileStandard);
    if (r != 0) return r;
    fileStandard->SetCalPackID(id.c_str());
    *cal = fileStandard;
    return 0;
  }
  return FILE_ERR_NOT_FOUND;
}

// ---- Folder searches ------------------------------------------------------------------------------

uint32_t CKoraExec::FindConfigFileById(const std::u16string& id, std::u16string* path) {
  path->clear();
  const std::u16string folder = DataFolder(u"Wafer Configs");
  uint32_t error = 0;
  const std::vector<std::u16string> names = ListFolder(folder, u".WAF", &error);
  if (error != 0) {
    SetLastError(error);
    return 0;
  }
  for (const std::u16string& name : names) {
    const std::u16string candidate = folder + name;
    CWaferConfig* info = nullptr;
    if (ReadWaferConfigFileInfo(candidate.c_str(), &info) != 0 || info == nullptr) continue;
    const bool match = EqualsNoCase(info->GetWaferID(), id);
    DisposeWaferConfig(info);
    if (match) {
      *path = candidate;
      return 0;
    }
  }
  return 0;
}

uint32_t CKoraExec::FindOhmFileById(const std::u16string& id, std::u16string* path) {
  path->clear();
  const std::u16string folder = DataFolder(u"Ohm Files");
  uint32_t error = 0;
  const std::vector<std::u16string> names = ListFolder(folder, u".ohm", &error);
  if (error != 0) {
    SetLastError(error);
    return 0;
  }
  for (const std::u16string& name : names) {
    const std::u16string candidate = folder + name;
    COhmCal* cal = nullptr;
    if (ReadOhmCalFile(candidate.c_str(), &cal) != 0 || cal == nullptr) continue;
    const bool match = EqualsNoCase(cal->GetCalPackID(), id);
    DisposeOhmCal(cal);
    if (match) {
      *path = candidate;
      return 0;
    }
  }
  return 0;
}

uint32_t CKoraExec::FindAdapterCalFile(std::u16string* path) {
  path->clear();
  std::u16string adapter;
  {
    std::lock_guard<std::mutex> lock(infoLock_);
    adapter = adapterId_;
  }
  const std::u16string folder = DataFolder(u"Calibrations");
  uint32_t error = 0;
  const std::vector<std::u16string> names = ListFolder(folder, u".adp", &error);
  if (error != 0) {
    SetLastError(error);
    return 0;
  }
  for (const std::u16string& name : names) {
    const std::u16string candidate = folder + name;
    char16_t id[13] = {};
    if (ReadCalFileInfo(candidate.c_str(), nullptr, id) != 0) continue;
    if (EqualsNoCase(id, adapter)) {
      *path = candidate;
      adapterCalPath_ = candidate;
      return 0;
    }
  }
  return 0;
}

// ---- The selection policy -------------------------------------------------------------------------

void CKoraExec::ShowSelectionMessage(uint32_t stringId) {
  const std::u16string text = LoadResString(stringId);
  const std::u16string caption = LoadResString(kCaptionString);
  host_.MessageBox(text, caption, kMessageBoxOk);
}

uint32_t CKoraExec::ApplySelectMethod(uint32_t status) {
  if (rawMode_ != kRawModeSensors || !Running()) return status;
  if (status != 0 && status != DAQ_ERR_NO_SENSOR) status = FILE_ERR_NOT_FOUND;
  const bool hasId = status != DAQ_ERR_NO_SENSOR;
  uint32_t method = GetWaferSelectMethod(hasId);
  if (method > 3) method = 0;  // an unknown setting acts as the default

  uint32_t r;
  if (hasId) {
    switch (method) {
      case 0:
        if (status == 0) return 0;
        ShowSelectionMessage(kNoConfigForSensorString);
        r = RunConfigSelector();
        break;
      case 1:
        return status;
      case 2:
        ShowSelectionMessage(kAlwaysSelectString);
        r = RunConfigSelector();
        break;
      default:
        r = LoadPreselectedConfig(true);
        break;
    }
  } else {
    switch (method) {
      case 1:
        return DAQ_ERR_NO_SENSOR;
      case 3:
        r = LoadPreselectedConfig(false);
        break;
      default:
        ShowSelectionMessage(kNoSensorDetectedString);
        r = RunConfigSelector();
        break;
    }
  }
  if (r == 0) LoadAdapterConfig();
  return r;
}

uint32_t CKoraExec::RunConfigSelector() {
  {
    std::lock_guard<std::mutex> lock(configLock_);
    configPath_.clear();
  }
  FileSelectorRequest request;
  request.category = 2;
  request.title = LoadResString(kSelectSensorFileString);
  request.storageRoot = root_;
  request.fullScreen = fullScreen_;
  const HostAnswer answer = host_.SelectFile(request);
  if (answer.cancelled || answer.value != 0) return DAQ_ERR_SELECTION_CANCELLED;

  // Only a file of the configuration folder is taken, whatever the chooser hands back.
  const std::u16string folder = WithBackslashes(DataFolder(u"Wafer Configs"));
  const std::u16string chosen = WithBackslashes(answer.text);
  if (chosen.size() <= folder.size() || !EqualsNoCase(std::u16string_view(chosen).substr(0, folder.size()), folder) ||
      !platform::IsSafeFileName(std::u16string_view(chosen).substr(folder.size()))) {
    ReplaceConfig(nullptr, u"");
    return FILE_ERR_BAD_ARGUMENT;
  }
  CWaferConfig* config = nullptr;
  const uint32_t r = ReadWaferConfigFile(chosen.c_str(), &config);
  if (r != 0) {
    ReplaceConfig(nullptr, u"");
    return r;
  }
  ReplaceConfig(config, chosen);
  return 0;
}

uint32_t CKoraExec::LoadPreselectedConfig(bool hasId) {
  char16_t name[kPreselectedConfigChars + 1] = {};
  GetPreselectedWaferConfig(name, hasId);
  name[kPreselectedConfigChars] = 0;
  // The setting names a file of the configuration folder and nothing else.
  if (name[0] == 0 || !platform::IsSafeFileName(std::u16string_view(name))) {
    ReplaceConfig(nullptr, u"");
    return GEN_ERR_PRESELECTED_CONFIG;
  }
  const std::u16string path = DataFolder(u"Wafer Configs") + name;
  CWaferConfig* config = nullptr;
  if (ReadWaferConfigFile(path.c_str(), &config) != 0) {
    ReplaceConfig(nullptr, u"");
    return GEN_ERR_PRESELECTED_CONFIG;
  }
  ReplaceConfig(config, path);
  return 0;
}

uint32_t CKoraExec::LoadAdapterConfig() {
  std::u16string adapter;
  {
    std::lock_guard<std::mutex> lock(infoLock_);
    adapter = adapterId_;
  }
  CWaferConfig* config = nullptr;
  COhmCal* standard = nullptr;
  uint32_t r = 0;
  if (!adapter.empty()) {
    bool isStandard = false;
    std::u16string path;
    r = LoadConfigForId(kAdapterChip, adapter, &isStandard, &path, &standard, &config);
  }
  DisposeOhmCal(standard);  // a standard on the adapter alone is not used
  std::lock_guard<std::mutex> lock(configLock_);
  DisposeWaferConfig(adapterConfig_);
  if (r == 0) {
    adapterConfig_ = config;
    adapterConfigInUse_ = !adapter.empty() && config != nullptr;
  } else {
    DisposeWaferConfig(config);
    adapterConfig_ = nullptr;
    adapterConfigInUse_ = false;
  }
  return r;
}

// ---- Synthesised configurations -------------------------------------------------------------------

uint32_t CKoraExec::SelectRawConfig() {
  int32_t count = int32_t(logicalChannels_);
  if (count > 17) count = rawMode_ == kRawModeOhms && generation_.load() == 1 ? 31 : 34;
  return MakeRawConfig(rawMode_ == kRawModeOhms, 500.0f, count);
}

uint32_t CKoraExec::MakeRawConfig(bool ohms, float nominalOhms, int32_t count) {
  CWaferConfig* config = nullptr;
  if (AllocateBlankWaferConfig(&config, std::max<int32_t>(count, 0)) != 0 || config == nullptr)
    return GEN_ERR_OUT_OF_MEMORY;
  for (int32_t i = 0; i < korafile::config::SensorCount(*config); ++i) {
    CSensorConfig* s = config->GetSensor(i);
    s->SetAcquire(1);
    char name[16];
    std::snprintf(name, sizeof name, "Chl %d", int(i + 1));
    s->SetName(Widen(name).c_str());
    s->SetPin(i);
    double radius = 0.0, theta = 0.0;
    RawPosition(i, &radius, &theta);
    korafile::config::SetRadius(*s, radius);
    s->SetTheta(theta);
    if (ohms) {
      s->SetMethod(DAQ_METHOD_OHMS_POLYNOMIAL);
      s->SetGain(nominalOhms <= 500.0f ? 3 : 2);
    } else {
      const double coefs[2] = {0.0, 1000.0};
      s->SetMethod(DAQ_METHOD_MV_POLYNOMIAL);
      s->SetCoefs(2, coefs);
      s->SetGain(3);
    }
  }
  config->SetStyle(WAFERSTYLE_RECTANGLE);
  config->SetWidthOrY(175.0);
  config->SetRadiusOrX(100.0);
  config->SetFlatCenter(270.0);
  config->SetPartNumber(ohms ? u"MEASURE_OHMS" : u"MEASURE_mV");
  ReplaceConfig(config, u"");
  return 0;
}

int engine::TestScanPeriodMs(const CCeTestSpec& test) {
#ifndef ORVALIS_OLDER_BUILD
  return test.GetOV5ScanPeriod();
#else
  return test.GetScanPeriod();
#endif
}

#ifdef ORVALIS_OLDER_BUILD
_WaferTestValidity engine::WaferValidityForTest(const CCeTestSpec& test, const char16_t* part, const char16_t* serial) {
  if (test.GetAllowAnyWafer()) return WAFER_VALID_FOR_TEST;
  if (!test.IsPartNumPresent(part)) return WAFER_PART_NUM_NOT_ALLOWED;
  if (test.GetAllowAnySerialNum()) return WAFER_VALID_FOR_TEST;
  // The test's serial entries are the serial number followed directly by its part number.
  std::u16string entry = serial != nullptr ? serial : u"";
  entry += part != nullptr ? part : u"";
  return test.IsSerialNumPresent(entry.c_str()) ? WAFER_VALID_FOR_TEST : WAFER_SERIAL_NUM_NOT_ALLOWED;
}
#endif

uint32_t CKoraExec::CheckWaferForTest(bool* reported) {
  if (test_ == nullptr || rawMode_ != kRawModeSensors || standardDetected_.load()) return 0;
  std::u16string part, serial;
  {
    std::lock_guard<std::mutex> lock(configLock_);
    if (config_ == nullptr) return 0;
    part = config_->GetPartNumber();
    serial = config_->GetSerialNumber();
  }
  uint32_t r = 0;
#ifndef ORVALIS_OLDER_BUILD
  switch (test_->IsWaferValidForTest(part.c_str(), serial.c_str())) {
#else
  switch (engine::WaferValidityForTest(*test_, part.c_str(), serial.c_str())) {
#endif
    case WAFER_PART_NUM_NOT_ALLOWED: r = DAQ_ERR_TEST_PART_NUMBER; break;
    case WAFER_SERIAL_NUM_NOT_ALLOWED: r = DAQ_ERR_TEST_SERIAL_NUMBER; break;
    default: return 0;
  }
  host_.Post(WM_KORA_ERROR, 0, int64_t(r));
  *reported = true;
  return r;
}

void CKoraExec::ReplaceConfig(CWaferConfig* config, const std::u16string& path) {
  std::lock_guard<std::mutex> lock(configLock_);
  if (config_ != config) DisposeWaferConfig(config_);
  config_ = config;
  configPath_ = config != nullptr ? path : std::u16string();
}

void CKoraExec::DisposeConfig() { ReplaceConfig(nullptr, u""); }
