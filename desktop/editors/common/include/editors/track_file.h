// Systems (tracks) and their modules (chucks) on the desktop, and the system-list file.
#pragma once
#include <string>
#include <vector>

#include "editors/lv_datalog_file.h"

namespace desktop {

inline constexpr int ITEM_TRACK = 1;
inline constexpr int ITEM_CHUCK = 2;

class CTrackListItem {
 public:
  CTrackListItem(int kind, std::string name, std::string otherData)
      : kind_(kind), name_(std::move(name)), otherData_(std::move(otherData)) {}
  int GetKind() const { return kind_; }
  const std::string& GetName() const { return name_; }
  const std::string& GetOtherData() const { return otherData_; }
  void SetName(std::string v) { name_ = std::move(v); }
  void SetOtherData(std::string v) { otherData_ = std::move(v); }
  bool operator==(const CTrackListItem& o) const {
    return name_ == o.name_ && kind_ == o.kind_ && otherData_ == o.otherData_;
  }

 private:
  int kind_;
  std::string name_;
  std::string otherData_;
};

class CTrackItem : public CTrackListItem {
 public:
  CTrackItem() : CTrackListItem(ITEM_TRACK, "", "") {}
  CTrackItem(std::string name, std::string manufacturer, std::string model, std::string otherData)
      : CTrackListItem(ITEM_TRACK, std::move(name), std::move(otherData)),
        manufacturer_(std::move(manufacturer)),
        model_(std::move(model)) {}
  const std::string& GetManufacturer() const { return manufacturer_; }
  const std::string& GetModel() const { return model_; }
  void SetManufacturer(std::string v) { manufacturer_ = std::move(v); }
  void SetModel(std::string v) { model_ = std::move(v); }
  bool operator==(const CTrackItem& o) const {
    return CTrackListItem::operator==(o) && manufacturer_ == o.manufacturer_ && model_ == o.model_;
  }

 private:
  std::string manufacturer_;
  std::string model_;
};

class CChuckItem : public CTrackListItem {
 public:
  CChuckItem() : CTrackListItem(ITEM_CHUCK, "", "") {}
  CChuckItem(std::string name, std::string process, double setpoint, double offset, std::string otherData)
      : CTrackListItem(ITEM_CHUCK, std::move(name), std::move(otherData)),
        process_(std::move(process)),
        setpoint_(setpoint),
        offset_(offset) {}
  const std::string& GetProcess() const { return process_; }
  double GetSetpoint() const { return setpoint_; }
  double GetOffset() const { return offset_; }
  void SetProcess(std::string v) { process_ = std::move(v); }
  void SetSetpoint(double v) { setpoint_ = v; }
  void SetOffset(double v) { offset_ = v; }
  // Doubles compare exactly (so 0.0 equals -0.0).
  bool operator==(const CChuckItem& o) const {
    return CTrackListItem::operator==(o) && process_ == o.process_ && setpoint_ == o.setpoint_ && offset_ == o.offset_;
  }

 private:
  std::string process_;
  double setpoint_ = 0.0;
  double offset_ = 0.0;
};

// One system of an in-memory list with its modules, in order.
struct TrackEntry {
  CTrackItem system;
  std::vector<CChuckItem> modules;
  bool operator==(const TrackEntry& o) const { return system == o.system && modules == o.modules; }
};

// Empties a list (kept for callers written in the manner of the other list classes).
void FreeTrackEntries(std::vector<TrackEntry>& list);

// The systems of a list in their file form (count, then each system with its modules); shared by
// the system-list file and the list a test definition embeds. Reading raises LVReadFault.
void ReadTrackEntries(CLabVIEWDatalogFile& file, std::vector<TrackEntry>& out);
void WriteTrackEntries(CLabVIEWDatalogFile& file, const std::vector<TrackEntry>& list);

class CTrackFile : public CLabVIEWDatalogFile {
 public:
  int IsValidFile() override;
  int WriteHeader();
  // Reads the labels and the systems after the header: kReadOk, or kReadNotValid for contents
  // that end early or hold impossible counts (then `out` is empty).
  int ReadTrackList(std::vector<TrackEntry>& out);
  int ReadTracks(std::vector<TrackEntry>& out);
  void ReadTrack(TrackEntry& entry);
  void ReadChuck(CChuckItem& module);
  // 1 when everything was written (see WriteFailed), else 0.
  int WriteTrackList(const std::vector<TrackEntry>& list);
  int WriteTracks(const std::vector<TrackEntry>& list);

  const std::string& GetTrackLabel() const { return trackLabel_; }
  const std::string& GetChuckLabel() const { return chuckLabel_; }
  void SetTrackLabel(std::string v) { trackLabel_ = std::move(v); }
  void SetChuckLabel(std::string v) { chuckLabel_ = std::move(v); }

 private:
  std::string trackLabel_ = "Track";
  std::string chuckLabel_ = "Chuck";
};

}  // namespace desktop
