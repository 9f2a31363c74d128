// The handheld file library's readers on arbitrary files: the system list, test definitions, the
// user list, wafer configurations, module calibration files and ohm files. The first byte picks
// the reader (and, for the list files, whether the list's own header goes in front of the rest);
// the rest is the file, written under a device root of this process's own. Besides the
// sanitizers' findings: every text and array handed out is walked to its end, a reader that
// fails hands nothing out, and no reader changes the file or leaves another one beside it.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_device_root.h"
#include "korafile/korafile.h"
#include "korafile/user.h"
#include "labview_templates.h"
#include "platform/device_root.h"

namespace {

// Each input becomes the contents of one file, a reader parses it through its handheld path, and
// the walkers then touch what came back, so that a bad pointer, count or terminator shows up here.
// LLVMFuzzerInitialize has to run first, since it sets g_input, the host side of kInput.
// WriteInput fills that file and notes its size, which CheckNothingWritten compares once the
// reader is done. A broken rule ends in __builtin_trap, which stops the run on the input that
// caused it.
const char16_t kInput[] = u"\\Orvalis\\input";
std::filesystem::path g_input;
uintmax_t g_inputSize = 0;

void WriteInput(std::span<const uint8_t> header, const uint8_t* data, size_t size) {
  std::ofstream out(g_input, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  if (!out) __builtin_trap();  // the scratch file itself must be writable
  g_inputSize = header.size() + size;
}

// A file that has vanished sets ec and traps as well. The folder was made for this process and
// holds only the input, so another entry can only have come from a reader.
void CheckNothingWritten() {
  std::error_code ec;
  if (std::filesystem::file_size(g_input, ec) != g_inputSize || ec) __builtin_trap();
  for (const auto& entry : std::filesystem::directory_iterator(g_input.parent_path()))
    if (entry.path() != g_input) __builtin_trap();
}

// Reads every character up to the terminator, so that a text without one shows up.
size_t Walk(const char16_t* s) {
  // A null text counts as empty. Callers here drop the length: what matters is that every
  // character gets read.
  size_t n = 0;
  if (s != nullptr)
    while (s[n] != 0) ++n;
  return n;
}

void WalkTracks(const CCeTrack* tracks, int32_t count) {
  // A null array is fine for an empty list but not for a positive count. The same rule holds for
  // the chucks of each track.
  if (count < 0 || (count > 0 && tracks == nullptr)) __builtin_trap();
  for (int32_t t = 0; t < count; ++t) {
    const CCeTrack& track = tracks[t];
    Walk(track.GetName());
    Walk(track.GetMfg());
    Walk(track.GetModel());
    Walk(track.GetOtherData());
    if (track.GetNChucks() < 0 || (track.GetNChucks() > 0 && track.GetChuckList() == nullptr)) __builtin_trap();
    for (int32_t c = 0; c < track.GetNChucks(); ++c) {
      const CCeChuck& chuck = track.GetChuckList()[c];
      Walk(chuck.GetName());
      Walk(chuck.GetProcess());
      Walk(chuck.GetOtherData());
      for (const CCeChuckTestList* node = chuck.GetTestList(); node != nullptr; node = node->Next()) {
        // A node may lack test info; it is passed over and the walk goes on to the next one.
        if (node->GetTestInfo() == nullptr) continue;
        Walk(node->GetTestInfo()->GetPath());
        Walk(node->GetTestInfo()->GetName());
      }
    }
  }
}

void SystemList(const uint8_t* data, size_t size, bool withHeader) {
  WriteInput(withHeader ? labview::HeaderTemplate(labview::ListHeader::SystemList) : std::span<const uint8_t>(), data,
             size);
  CCeTrack* tracks = nullptr;
  // A count that no reader would give, so a failed read that stores even a 0 here is noticed
  // below.
  int32_t count = -7;
  char16_t* trackLabel = nullptr;
  char16_t* chuckLabel = nullptr;
  if (ReadSystemList(kInput, &tracks, &count, &trackLabel, &chuckLabel) == 0) {
    WalkTracks(tracks, count);
    Walk(trackLabel);
    Walk(chuckLabel);
  } else if (tracks != nullptr || count != -7 || trackLabel != nullptr || chuckLabel != nullptr) {
    __builtin_trap();
  }
  // Reached after a failed read too, with all three pointers null by then.
  DisposeSystemList(tracks, trackLabel, chuckLabel);
}

void TestDefinition(const uint8_t* data, size_t size, bool withHeader, bool version2) {
  // The version only chooses the header, so version2 makes no difference when withHeader is false.
  auto header = labview::HeaderTemplate(version2 ? labview::ListHeader::TestSpecV2 : labview::ListHeader::TestSpecV1);
  WriteInput(withHeader ? header : std::span<const uint8_t>(), data, size);
  CCeTestSpec* spec = nullptr;
  if (ReadTestSpecFile(kInput, &spec) != 0) {
    if (spec != nullptr) __builtin_trap();
    return;
  }
  for (const char16_t* s : {spec->GetName(), spec->GetStartComment(), spec->GetOkMeanComment(),
                            spec->GetBadMeanComment(), spec->GetOkRangeComment(), spec->GetBadRangeComment(),
                            spec->GetProcess()})
    Walk(s);
  for (int32_t i = 0; i < spec->GetNWaferPartNums(); ++i) Walk(spec->GetWaferPartNums()[i]);
  for (int32_t i = 0; i < spec->GetNWaferSerialNums(); ++i) Walk(spec->GetWaferSerialNums()[i]);
  // Being volatile, the sum keeps the compiler from dropping the array reads, which are the point
  // of the loop.
  volatile int32_t sum = 0;
  for (int32_t i = 0; i < spec->GetNAllowableTracksChucks(); ++i) sum = sum + spec->GetAllowableTracksChucks()[i];
  WalkTracks(spec->GetTrackList(), spec->GetNTracks());
  DisposeTestSpec(spec);
}

void UserList(const uint8_t* data, size_t size, bool withHeader) {
  WriteInput(withHeader ? labview::HeaderTemplate(labview::ListHeader::UserList) : std::span<const uint8_t>(), data,
             size);
  CUserFile file;
  if (file.OpenFile(kInput, 0) != 0) return;
  // The answer is ignored on purpose of coverage: GetUsers runs on files that this check turns
  // down as well.
  file.IsValidDatalog();
  CUser* users = nullptr;
  int32_t count = 0;
  if (file.GetUsers(&users, &count) == 0 && users != nullptr) {
    for (int32_t i = 0; i < count; ++i) {
      Walk(users[i].GetName());
      if (users[i].GetPINA() > 9 || users[i].GetPIND() > 9) __builtin_trap();
    }
  }
  delete[] users;
  file.CloseFile();
}

void WaferConfig(const uint8_t* data, size_t size) {
  WriteInput({}, data, size);
  // Both readers get the same file. One that fails must leave config null, and the loop still goes
  // on to the other.
  for (bool infoOnly : {false, true}) {
    CWaferConfig* config = nullptr;
    uint32_t r = infoOnly ? ReadWaferConfigFileInfo(kInput, &config) : ReadWaferConfigFile(kInput, &config);
    if (r != 0) {
      if (config != nullptr) __builtin_trap();
      continue;
    }
    for (const char16_t* s : {config->GetAttributes(), config->GetDescription(), config->GetPartNumber(),
                              config->GetSerialNumber(), config->GetWaferID(), config->GetFormFactorCode(),
                              config->GetBuildCode(), config->GetFilename(), config->GetAppendix()})
      Walk(s);
    volatile double sum = 0;
    for (int32_t i = 0; i < config->GetNOutlinePoints(); ++i) sum = sum + config->GetOutlinePoints()[i].x;
    for (int32_t i = 0; i < config->GetNSensors(); ++i) {
      // Every index below the count must give a sensor; the connectors further down are held to
      // the same.
      const CSensorConfig* sensor = config->GetSensor(i);
      if (sensor == nullptr) __builtin_trap();
      Walk(sensor->GetName());
      Walk(sensor->GetType());
      Walk(sensor->GetAttributes());
      for (int32_t k = 0; k < sensor->GetNCoefs(); ++k) sum = sum + sensor->GetCoefs()[k];
    }
    for (int32_t i = 0; i < config->GetNConnectors(); ++i) {
      const CConnectorConfig* connector = config->GetConnector(i);
      if (connector == nullptr) __builtin_trap();
      Walk(connector->GetConnectorID());
      Walk(connector->GetAttributes());
      Walk(connector->GetSensorConfig()->GetName());
    }
    DisposeWaferConfig(config);
  }
}

void CalFile(const uint8_t* data, size_t size) {
  WriteInput({}, data, size);
  // Zeroed, so the table pointers are null for the frees below, which run whether or not the read
  // worked.
  _CalFileData cal{};
  cal.dwSize = CAL_FILE_DATA_SIZE;
  uint32_t calTime = 0;
  if (ReadCalFile(kInput, &cal, &calTime) == 0) {
    if (cal.a < 0 || cal.b < 0 || cal.c < 0) __builtin_trap();
    // The signs are checked first because a negative dimension would turn into a huge size_t. Each
    // factor is widened before multiplying: 2000 by 2000 by 2000 is 8,000,000,000, more than an
    // int32_t holds.
    size_t n = size_t(cal.a) * size_t(cal.b) * size_t(cal.c);
    volatile double sum = cal.middleValue;
    for (size_t i = 0; i < n; ++i) sum = sum + cal.table1[i] + cal.table2[i] + cal.table3[i];
    Walk(cal.baseID);
  }
  FreeCalTable(cal.table1);
  FreeCalTable(cal.table2);
  FreeCalTable(cal.table3);

  char16_t id[CAL_INFO_ID_CHARS + 1];
  // Filled with nonzero bytes, so the last character is 0 after a successful read only if the
  // reader wrote it.
  std::memset(id, 0xA5, sizeof id);
  if (ReadCalFileInfo(kInput, &calTime, id) == 0 && id[CAL_INFO_ID_CHARS] != 0) __builtin_trap();

  // The caller's own tables, sized from the dimensions the file gives: the way the calibration
  // code reads a file.
  int32_t a = -1, b = -1, c = -1;
  if (GetCalFileSize(kInput, &a, &b, &c) != 0) return;
  if (a < 0 || b < 0 || c < 0) __builtin_trap();
  size_t n = size_t(a) * size_t(b) * size_t(c);
  // Has to come before the vectors, whose allocation it also limits to the size of the input.
  if (n > size) __builtin_trap();  // every value takes bytes of the file
  std::vector<double> t1(n), t2(n), t3(n);
  double middle = 0;
  ReadCalFile_LV(kInput, t1.data(), t2.data(), t3.data(), &middle, &calTime);
}

void OhmFile(const uint8_t* data, size_t size) {
  WriteInput({}, data, size);
  COhmCal* cal = nullptr;
  if (ReadOhmCalFile(kInput, &cal) != 0) {
    if (cal != nullptr) __builtin_trap();
    return;
  }
  for (const char16_t* s : {cal->GetFileName(), cal->GetCalPackID(), cal->GetCalPackSerialNumber(),
                            cal->GetCalDateString(), cal->GetCalDueDateString(), cal->GetMeterModel(),
                            cal->GetMeterSN()})
    Walk(s);
  // Checked before the loop below uses the count as its bound.
  if (cal->GetNResistors() < 0 || cal->GetNResistors() > OHM_FILE_MAX_RESISTANCES) __builtin_trap();
  volatile float sum = 0;
  for (int32_t i = 0; i < cal->GetNResistors(); ++i) sum = sum + cal->GetResistances()[i];
  DisposeOhmCal(cal);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_input = MakeFuzzDeviceRoot("orvalis-korafile-fuzz", kInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Byte 19 gives kind 1 and variant 3: a test definition with the version 2 header in front. Byte
  // 1 gives the same kind with variant 0, so the reader sees the bare bytes.
  const unsigned kind = data[0] % 6;
  const unsigned variant = data[0] / 6;
  ++data;
  --size;
  switch (kind) {
    case 0: SystemList(data, size, variant & 1); break;
    case 1: TestDefinition(data, size, variant & 1, variant & 2); break;
    case 2: UserList(data, size, variant & 1); break;
    case 3: WaferConfig(data, size); break;
    case 4: CalFile(data, size); break;
    default: OhmFile(data, size); break;
  }
  // Failed reads come through here too, since the functions above return early instead of ending
  // the run.
  CheckNothingWritten();
  return 0;
}
