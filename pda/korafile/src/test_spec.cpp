/*
 * Keeps the settings of one test in memory and decides whether a given wafer may run under it. The
 * setters store copies, so the caller keeps what it passes in. The part and serial lists are each
 * held twice, as owned texts and as a matching array of plain pointers, and the lookups search the
 * pointers. The wafer check goes from the part number to the combined serial entry and stops at
 * the first rule that decides.
 */
#include "korafile/test_spec.h"

#include <algorithm>
#include <string>

#include "text_util.h"

using korafile::CopyText;
using korafile::SameText;
using korafile::TextLength;

CCeTestSpec::~CCeTestSpec() { delete[] m_tracks; }

void CCeTestSpec::SetName(const char16_t* s) { m_name = CopyText(s); }
void CCeTestSpec::SetStartComment(const char16_t* s) { m_startComment = CopyText(s); }
void CCeTestSpec::SetOkMeanComment(const char16_t* s) { m_okMeanComment = CopyText(s); }
void CCeTestSpec::SetBadMeanComment(const char16_t* s) { m_badMeanComment = CopyText(s); }
void CCeTestSpec::SetOkRangeComment(const char16_t* s) { m_okRangeComment = CopyText(s); }
void CCeTestSpec::SetBadRangeComment(const char16_t* s) { m_badRangeComment = CopyText(s); }
void CCeTestSpec::SetProcess(const char16_t* s) { m_process = CopyText(s); }

// Both vectors are built aside and moved in at the end, so a failed allocation leaves the old list
// whole, and the texts may even come from the list being replaced. A count of 0 or less, or a null
// array, empties the list.
void CCeTestSpec::SetTextList(int32_t count, const char16_t* const* texts,
                              std::vector<std::unique_ptr<char16_t[]>>& owned, std::vector<const char16_t*>& views) {
  std::vector<std::unique_ptr<char16_t[]>> fresh;
  std::vector<const char16_t*> freshViews;
  if (count > 0 && texts != nullptr) {
    fresh.reserve(size_t(count));
    freshViews.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i) {
      // A missing entry is kept as an empty text, so the list keeps its count.
      static const char16_t kEmpty[1] = {0};
      fresh.push_back(CopyText(texts[i] != nullptr ? texts[i] : kEmpty));
      freshViews.push_back(fresh.back().get());
    }
  }
  // Moving the vector does not move the texts it owns, so the pointers in freshViews stay valid.
  // Replace both together: views kept from the old list would point at freed texts.
  owned = std::move(fresh);
  views = std::move(freshViews);
}

void CCeTestSpec::SetWaferPartNums(int32_t count, const char16_t* const* partNums) {
  SetTextList(count, partNums, m_partNums, m_partNumViews);
}

void CCeTestSpec::SetWaferSerialNums(int32_t count, const char16_t* const* serialNums) {
  SetTextList(count, serialNums, m_serials, m_serialViews);
}

void CCeTestSpec::SetAllowableTracksChucks(int32_t count, const int32_t* chucks) {
  std::vector<int32_t> fresh;
  if (count > 0 && chucks != nullptr) fresh.assign(chucks, chucks + count);
  m_allowedChucks = std::move(fresh);
}

void CCeTestSpec::SetTrackList(const CCeTrack* tracks, int32_t count) {
  // Build the new array before dropping the old one, which may be the source.
  std::unique_ptr<CCeTrack[]> fresh;
  if (count > 0) {
    fresh.reset(new CCeTrack[size_t(count)]);
    // With null tracks and a count of 3, the list becomes three default tracks.
    if (tracks != nullptr)
      for (int32_t i = 0; i < count; ++i) fresh[size_t(i)] = tracks[i];
  }
  delete[] m_tracks;
  m_tracks = fresh.release();
  m_nTracks = count > 0 ? count : 0;
}

int CCeTestSpec::IsPartNumPresent(const char16_t* partNum) const {
  return std::any_of(m_partNumViews.begin(), m_partNumViews.end(),
                     [&](const char16_t* p) { return SameText(p, partNum); })
             ? 1
             : 0;
}

int CCeTestSpec::IsSerialNumPresent(const char16_t* serialEntry) const {
  return std::any_of(m_serialViews.begin(), m_serialViews.end(),
                     [&](const char16_t* s) { return SameText(s, serialEntry); })
             ? 1
             : 0;
}

#ifndef ORVALIS_OLDER_BUILD
// The part number is checked even when any serial number is allowed; only m_allowAnyWafer skips
// both checks. Part "AB" with serial "12" is looked up in the serial list as "12AB".
_WaferTestValidity CCeTestSpec::IsWaferValidForTest(const char16_t* partNum, const char16_t* serialNum) const {
  if (m_allowAnyWafer) return WAFER_VALID_FOR_TEST;
  if (!IsPartNumPresent(partNum)) return WAFER_PART_NUM_NOT_ALLOWED;
  if (m_allowAnySerial) return WAFER_VALID_FOR_TEST;
  // Serial entries are the serial number followed directly by its part number.
  std::u16string entry;
  if (serialNum != nullptr) entry.append(serialNum, TextLength(serialNum));
  if (partNum != nullptr) entry.append(partNum, TextLength(partNum));
  return IsSerialNumPresent(entry.c_str()) ? WAFER_VALID_FOR_TEST : WAFER_SERIAL_NUM_NOT_ALLOWED;
}

// Three stored periods are lengthened by a quarter, so 200 becomes 250; any other value, such as
// 500, is returned as stored.
int CCeTestSpec::GetOV5ScanPeriod() const {
  switch (m_scanPeriod) {
    case 2000: return 2500;
    case 200: return 250;
    case 100: return 125;
    default: return m_scanPeriod;
  }
}
#endif
