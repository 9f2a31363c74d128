// A test definition on the desktop and its file (".tst").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "editors/lv_datalog_file.h"
#include "editors/track_file.h"

namespace desktop {

class CTestDefinition {
 public:
  CTestDefinition() = default;
  CTestDefinition(const CTestDefinition&) = default;
  CTestDefinition& operator=(const CTestDefinition&) = default;
  // Every field, in the order the editor compares them; strings exactly, doubles exactly.
  bool operator==(const CTestDefinition& o) const;
  bool operator!=(const CTestDefinition& o) const { return !(*this == o); }

  const std::string& GetName() const { return name_; }
  const std::string& GetStartComment() const { return startComment_; }
  const std::string& GetOkMeanComment() const { return okMeanComment_; }
  const std::string& GetBadMeanComment() const { return badMeanComment_; }
  const std::string& GetOkRangeComment() const { return okRangeComment_; }
  const std::string& GetBadRangeComment() const { return badRangeComment_; }
  const std::string& GetProcess() const { return process_; }
  void SetName(std::string v) { name_ = std::move(v); }
  void SetStartComment(std::string v) { startComment_ = std::move(v); }
  void SetOkMeanComment(std::string v) { okMeanComment_ = std::move(v); }
  void SetBadMeanComment(std::string v) { badMeanComment_ = std::move(v); }
  void SetOkRangeComment(std::string v) { okRangeComment_ = std::move(v); }
  void SetBadRangeComment(std::string v) { badRangeComment_ = std::move(v); }
  void SetProcess(std::string v) { process_ = std::move(v); }

  int GetUseChuckSetpoint() const { return useChuckSetpoint_; }
  void SetUseChuckSetpoint(int v) { useChuckSetpoint_ = v; }
  double GetSetpoint() const { return setpoint_; }
  void SetSetpoint(double v) { setpoint_ = v; }
  int GetUseChuckProcess() const { return useChuckProcess_; }
  void SetUseChuckProcess(int v) { useChuckProcess_ = v; }
  uint32_t GetSettlingTime() const { return settlingTime_; }
  void SetSettlingTime(uint32_t v) { settlingTime_ = v; }
  uint32_t GetAveragingPeriod() const { return averagingPeriod_; }
  void SetAveragingPeriod(uint32_t v) { averagingPeriod_ = v; }
  double GetMeanHighLimit() const { return meanHighLimit_; }
  void SetMeanHighLimit(double v) { meanHighLimit_ = v; }
  double GetMeanLowLimit() const { return meanLowLimit_; }
  void SetMeanLowLimit(double v) { meanLowLimit_ = v; }
  double GetRangeLimit() const { return rangeLimit_; }
  void SetRangeLimit(double v) { rangeLimit_ = v; }
  int GetAllowAnyWafer() const { return allowAnyWafer_; }
  void SetAllowAnyWafer(int v) { allowAnyWafer_ = v; }
  int GetAllowAnySerialNum() const { return allowAnySerialNum_; }
  void SetAllowAnySerialNum(int v) { allowAnySerialNum_ = v; }
  int GetAllowAnyChuck() const { return allowAnyChuck_; }
  void SetAllowAnyChuck(int v) { allowAnyChuck_ = v; }
  int GetScanPeriod() const { return scanPeriod_; }
  void SetScanPeriod(int v) { scanPeriod_ = v; }

  // Part numbers allowed, and serial entries (a wafer's serial number followed by its part number).
  void SetWaferPartNums(std::vector<std::string> list) { partNums_ = std::move(list); }
  void SetWaferSerialNums(std::vector<std::string> list) { serialNums_ = std::move(list); }
  void AddWaferPartNum(std::string text) { partNums_.push_back(std::move(text)); }
  void AddWaferSerialNum(std::string text) { serialNums_.push_back(std::move(text)); }
  const std::vector<std::string>& GetWaferPartNums() const { return partNums_; }
  const std::vector<std::string>& GetWaferSerialNums() const { return serialNums_; }

  // 0-based indexes of the allowed modules, counted over all modules of the embedded list.
  void SetAllowableTracksChucks(std::vector<int32_t> rows) { rows_ = std::move(rows); }
  const std::vector<int32_t>& GetAllowableTracksChucks() const { return rows_; }
  void SetTrackList(std::vector<TrackEntry> list) { tracks_ = std::move(list); }
  const std::vector<TrackEntry>& GetTrackList() const { return tracks_; }

  // The test editor's read-only summaries, in the record's 8-bit text (Latin-1: the degree sign is
  // one byte), lines ending in "\r\n". `tcMode` 1 words modules as systems.
  std::string GetCommentsSummary() const;
  std::string GetParametersSummary(int tcMode) const;
  std::string GetWafersSummary() const;
  std::string GetChucksSummary(int tcMode) const;
  // "System -- Module" for the row-th module counted over all embedded systems; empty when the
  // list holds no such module.
  std::string GetChuckDisplayName(int32_t row) const;

 private:
  std::string name_, startComment_, okMeanComment_, badMeanComment_, okRangeComment_, badRangeComment_;
  int useChuckSetpoint_ = 1;
  double setpoint_ = 0.0;
  int useChuckProcess_ = 1;
  std::string process_;
  uint32_t settlingTime_ = 0;
  uint32_t averagingPeriod_ = 0;
  double meanHighLimit_ = 0.0, meanLowLimit_ = 0.0, rangeLimit_ = 0.0;
  int allowAnyWafer_ = 1;
  std::vector<std::string> partNums_;
  int allowAnySerialNum_ = 1;
  std::vector<std::string> serialNums_;
  int allowAnyChuck_ = 1;
  std::vector<int32_t> rows_;
  std::vector<TrackEntry> tracks_;
  int scanPeriod_ = 2500;
};

class CTestDefFile : public CLabVIEWDatalogFile {
 public:
  // 1 for a test definition of version 1 or 2 (the version is kept).
  int IsValidFile() override;
  int GetVersion() const { return version_; }
  int WriteHeader();
  // After IsValidFile: kReadOk with a new record, or kReadNotValid (and no record) for contents that
  // end early or hold impossible counts.
  int ReadTestDefinition(CTestDefinition& out);
  // 1 when everything was written, else 0.
  int WriteTestDefinition(const CTestDefinition& def);

 private:
  int version_ = 0;
};

}  // namespace desktop
