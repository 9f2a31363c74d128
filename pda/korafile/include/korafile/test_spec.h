// CCeTestSpec: one test definition in memory (limits, accepted wafers, allowed chucks, comments).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "korafile/korafile_api.h"
#include "korafile/track_list.h"

enum _WaferTestValidity {
  WAFER_VALID_FOR_TEST = 0,        // the wafer may be used
  WAFER_PART_NUM_NOT_ALLOWED = 1,  // its part number is not in the test's list
  WAFER_SERIAL_NUM_NOT_ALLOWED = 2,  // its serial number is not in the test's list
};

class KORAFILE_API CCeTestSpec {
 public:
  CCeTestSpec() = default;
  virtual ~CCeTestSpec();
  CCeTestSpec(const CCeTestSpec&) = delete;
  CCeTestSpec& operator=(const CCeTestSpec&) = delete;

  // Strings: setters store a copy, getters return the stored text (null while unset).
  const char16_t* GetName() const { return m_name.get(); }
  void SetName(const char16_t* s);
  const char16_t* GetStartComment() const { return m_startComment.get(); }
  void SetStartComment(const char16_t* s);
  const char16_t* GetOkMeanComment() const { return m_okMeanComment.get(); }
  void SetOkMeanComment(const char16_t* s);
  const char16_t* GetBadMeanComment() const { return m_badMeanComment.get(); }
  void SetBadMeanComment(const char16_t* s);
  const char16_t* GetOkRangeComment() const { return m_okRangeComment.get(); }
  void SetOkRangeComment(const char16_t* s);
  const char16_t* GetBadRangeComment() const { return m_badRangeComment.get(); }
  void SetBadRangeComment(const char16_t* s);
  const char16_t* GetProcess() const { return m_process.get(); }
  void SetProcess(const char16_t* s);

  double GetSetpoint() const { return m_setpoint; }
  void SetSetpoint(double v) { m_setpoint = v; }
  double GetMeanHighLimit() const { return m_meanHighLimit; }
  void SetMeanHighLimit(double v) { m_meanHighLimit = v; }
  double GetMeanLowLimit() const { return m_meanLowLimit; }
  void SetMeanLowLimit(double v) { m_meanLowLimit = v; }
  double GetRangeLimit() const { return m_rangeLimit; }
  void SetRangeLimit(double v) { m_rangeLimit = v; }
  uint32_t GetSettleTime() const { return m_settleTime; }
  void SetSettleTime(uint32_t v) { m_settleTime = v; }
  uint32_t GetAverageTime() const { return m_averageTime; }
  void SetAverageTime(uint32_t v) { m_averageTime = v; }
  int32_t GetScanPeriod() const { return m_scanPeriod; }
  void SetScanPeriod(int32_t v) { m_scanPeriod = v; }

  int GetUseChuckSetpoint() const { return m_useChuckSetpoint; }
  void SetUseChuckSetpoint(int v) { m_useChuckSetpoint = v; }
  int GetUseChuckProcess() const { return m_useChuckProcess; }
  void SetUseChuckProcess(int v) { m_useChuckProcess = v; }
  int GetAllowAnyWafer() const { return m_allowAnyWafer; }
  void SetAllowAnyWafer(int v) { m_allowAnyWafer = v; }
  int GetAllowAnySerialNum() const { return m_allowAnySerial; }
  void SetAllowAnySerialNum(int v) { m_allowAnySerial = v; }
  int GetAllowAnyChuck() const { return m_allowAnyChuck; }
  void SetAllowAnyChuck(int v) { m_allowAnyChuck = v; }

  // Lists: the setters replace the whole list with copies (no array for a count of 0 or less);
  // the getters return null for an empty list.
  const char16_t* const* GetWaferPartNums() const { return m_partNumViews.empty() ? nullptr : m_partNumViews.data(); }
  int32_t GetNWaferPartNums() const { return int32_t(m_partNums.size()); }
  void SetWaferPartNums(int32_t count, const char16_t* const* partNums);
  // Each entry is a serial number followed directly by the part number it belongs to.
  const char16_t* const* GetWaferSerialNums() const { return m_serialViews.empty() ? nullptr : m_serialViews.data(); }
  int32_t GetNWaferSerialNums() const { return int32_t(m_serials.size()); }
  void SetWaferSerialNums(int32_t count, const char16_t* const* serialNums);
  // Flat chuck indexes into the test's own track list: the chucks of all earlier tracks plus the
  // index within the track. Kept as read; users check them against the track list.
  const int32_t* GetAllowableTracksChucks() const { return m_allowedChucks.empty() ? nullptr : m_allowedChucks.data(); }
  int32_t GetNAllowableTracksChucks() const { return int32_t(m_allowedChucks.size()); }
  void SetAllowableTracksChucks(int32_t count, const int32_t* chucks);
  CCeTrack* GetTrackList() const { return m_tracks; }
  int32_t GetNTracks() const { return m_nTracks; }
  void SetTrackList(const CCeTrack* tracks, int32_t count);

  int IsPartNumPresent(const char16_t* partNum) const;
  int IsSerialNumPresent(const char16_t* serialEntry) const;
#ifndef ORVALIS_OLDER_BUILD
  // The older build has neither: its executive makes the checks from the presence tests and the
  // two flags, and takes the stored scan period.
  _WaferTestValidity IsWaferValidForTest(const char16_t* partNum, const char16_t* serialNum) const;
  // The scan period for the current modules: 2000 -> 2500, 200 -> 250, 100 -> 125, else as stored.
  int GetOV5ScanPeriod() const;
#endif

 private:
  static void SetTextList(int32_t count, const char16_t* const* texts, std::vector<std::unique_ptr<char16_t[]>>& owned,
                          std::vector<const char16_t*>& views);

  int32_t m_nTracks = 0;
  CCeTrack* m_tracks = nullptr;  // new[]; null when there are none
  std::unique_ptr<char16_t[]> m_name;
  std::unique_ptr<char16_t[]> m_startComment;
  std::unique_ptr<char16_t[]> m_okMeanComment;
  std::unique_ptr<char16_t[]> m_badMeanComment;
  std::unique_ptr<char16_t[]> m_okRangeComment;
  std::unique_ptr<char16_t[]> m_badRangeComment;
  int m_useChuckSetpoint = 0;
  double m_setpoint = 0.0;
  int m_useChuckProcess = 0;
  std::unique_ptr<char16_t[]> m_process;
  uint32_t m_settleTime = 0;
  uint32_t m_averageTime = 0;
  double m_meanHighLimit = 0.0;
  double m_meanLowLimit = 0.0;
  double m_rangeLimit = 0.0;
  int m_allowAnyWafer = 0;
  std::vector<std::unique_ptr<char16_t[]>> m_partNums;
  std::vector<const char16_t*> m_partNumViews;
  int m_allowAnySerial = 0;
  std::vector<std::unique_ptr<char16_t[]>> m_serials;
  std::vector<const char16_t*> m_serialViews;
  int m_allowAnyChuck = 0;
  std::vector<int32_t> m_allowedChucks;
  int32_t m_scanPeriod = 0;
};
