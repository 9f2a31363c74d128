// The system list in memory: tracks (processing tools), their chucks (module positions) and, per
// chuck, the tests that may run there. Strings are UTF-16 and owned by the object holding them;
// getters return the stored text (null while unset), valid until the next set or destruction.
// Arrays of tracks and chucks are made with new[] and deleted with delete[].
#pragma once
#include <cstdint>
#include <memory>

#include "korafile/korafile_api.h"

// A reference to one test definition, shared by the chuck test lists that hold it.
class KORAFILE_API CCeTestInfo {
 public:
  CCeTestInfo() = default;
  virtual ~CCeTestInfo() = default;
  CCeTestInfo(const CCeTestInfo&) = delete;
  CCeTestInfo& operator=(const CCeTestInfo&) = delete;

  const char16_t* GetPath() const { return m_path.get(); }
  void SetPath(const char16_t* path);
  const char16_t* GetName() const { return m_name.get(); }
  void SetName(const char16_t* name);
  int32_t GetLinkCount() const { return m_linkCount; }
  int32_t IncrementLinkCount() { return ++m_linkCount; }
  // The new count; -1 (count left at 0) when it was already 0.
  int32_t DecrementLinkCount();

 private:
  int32_t m_linkCount = 0;
  std::unique_ptr<char16_t[]> m_path;
  std::unique_ptr<char16_t[]> m_name;
};

// One node of a chuck's test list: singly linked, kept in name order; each node holds one link
// of its test and deletes the test when it drops the last one.
class KORAFILE_API CCeChuckTestList {
 public:
  explicit CCeChuckTestList(CCeTestInfo* test = nullptr);
  virtual ~CCeChuckTestList();  // releases its test; does not touch the next node
  CCeChuckTestList(const CCeChuckTestList&) = delete;
  CCeChuckTestList& operator=(const CCeChuckTestList&) = delete;

  CCeChuckTestList* Next() const { return m_next; }
  CCeTestInfo* GetTestInfo() const { return m_test; }
  // Drops the first node whose test has the same path, then inserts `test` in name order.
  // `*head` follows the first node. A test object the list already holds is left as it is.
  void AddTest(CCeTestInfo* test, CCeChuckTestList** head);
  // Deletes every node after this one, then this one.
  void DeleteList();

 private:
  static void Insert(CCeTestInfo* test, CCeChuckTestList** head);
  static void RemoveDuplicatePath(CCeTestInfo* test, CCeChuckTestList** head);

  CCeChuckTestList* m_next = nullptr;
  CCeTestInfo* m_test = nullptr;
};

// One module position of a track.
class KORAFILE_API CCeChuck {
 public:
  CCeChuck() = default;
  virtual ~CCeChuck();
  CCeChuck(const CCeChuck&) = delete;
  // Copies name, process, other data, setpoint and offset; the test list stays as it was.
  CCeChuck& operator=(const CCeChuck& other);

  const char16_t* GetName() const { return m_name.get(); }
  void SetName(const char16_t* s);
  const char16_t* GetProcess() const { return m_process.get(); }
  void SetProcess(const char16_t* s);
  const char16_t* GetOtherData() const { return m_otherData.get(); }
  void SetOtherData(const char16_t* s);
  double GetSetpoint() const { return m_setpoint; }
  void SetSetpoint(double v) { m_setpoint = v; }
  double GetOffset() const { return m_offset; }
  void SetOffset(double v) { m_offset = v; }
  CCeChuckTestList* GetTestList() const { return m_testList; }
  void AddTest(CCeTestInfo* test);

 private:
  CCeChuckTestList* m_testList = nullptr;
  std::unique_ptr<char16_t[]> m_otherData;
  std::unique_ptr<char16_t[]> m_name;
  std::unique_ptr<char16_t[]> m_process;
  double m_setpoint = 0.0;
  double m_offset = 0.0;
};

// One track and its chucks.
class KORAFILE_API CCeTrack {
 public:
  CCeTrack() = default;
  virtual ~CCeTrack();
  CCeTrack(const CCeTrack&) = delete;
  // Copies name, other data, maker and model, then the chucks with SetChuckList.
  CCeTrack& operator=(const CCeTrack& other);

  const char16_t* GetName() const { return m_name.get(); }
  void SetName(const char16_t* s);
  const char16_t* GetMfg() const { return m_mfg.get(); }
  void SetMfg(const char16_t* s);
  const char16_t* GetModel() const { return m_model.get(); }
  void SetModel(const char16_t* s);
  const char16_t* GetOtherData() const { return m_otherData.get(); }
  void SetOtherData(const char16_t* s);
  int32_t GetNChucks() const { return m_nChucks; }
  CCeChuck* GetChuckList() const { return m_chucks; }
  // Replaces the chucks with n new ones assigned from `chucks` (no array for n <= 0). The source
  // may be this track's own array.
  void SetChuckList(const CCeChuck* chucks, int32_t n);

 private:
  int32_t m_nChucks = 0;
  std::unique_ptr<char16_t[]> m_model;
  std::unique_ptr<char16_t[]> m_mfg;
  std::unique_ptr<char16_t[]> m_otherData;
  std::unique_ptr<char16_t[]> m_name;
  CCeChuck* m_chucks = nullptr;  // new[]; null when there are none
};
