/*
 * Implements tracks, their chucks and the linked list of tests each chuck holds, sorted by test
 * name. One test object may sit in the lists of several chucks: a list node adds a link to the
 * test when it is made, and the node that drops the last link deletes the test, so tests must come
 * from new. Assigning a track or chuck copies its texts and values deeply but leaves the test
 * lists where they are.
 */
#include "korafile/track_list.h"

#include "text_util.h"

using korafile::CompareText;
using korafile::CopyText;
using korafile::SameText;

// ---- CCeTestInfo -----------------------------------------------------------------------------

void CCeTestInfo::SetPath(const char16_t* path) { m_path = CopyText(path); }
void CCeTestInfo::SetName(const char16_t* name) { m_name = CopyText(name); }

// At 0 the count stays put and -1 is returned, which keeps this case apart from the call that has
// just reached 0.
int32_t CCeTestInfo::DecrementLinkCount() {
  if (m_linkCount == 0) return -1;
  return --m_linkCount;
}

// ---- CCeChuckTestList ------------------------------------------------------------------------

CCeChuckTestList::CCeChuckTestList(CCeTestInfo* test) : m_test(test) {
  if (m_test != nullptr) m_test->IncrementLinkCount();
}

// Frees the test only, not the nodes that follow; DeleteList does that. A test held by two chucks
// has count 2: the first node to go leaves it at 1, the second brings it to 0 and deletes it.
CCeChuckTestList::~CCeChuckTestList() {
  if (m_test == nullptr) return;
  // The node that drops the last link deletes the test; a test that was never counted is ours.
  if (m_test->GetLinkCount() != 0) {
    if (m_test->DecrementLinkCount() == 0) delete m_test;
  } else {
    delete m_test;
  }
}

// Frees this node and those after it, so it has to be called on the head to free a whole list. The
// object itself is gone on return.
void CCeChuckTestList::DeleteList() {
  // Iterative, so a long list cannot exhaust the stack.
  CCeChuckTestList* node = m_next;
  m_next = nullptr;
  while (node != nullptr) {
    CCeChuckTestList* next = node->m_next;
    node->m_next = nullptr;
    delete node;
    node = next;
  }
  delete this;
}

void CCeChuckTestList::AddTest(CCeTestInfo* test, CCeChuckTestList** head) {
  if (test == nullptr || head == nullptr) return;
  // Each list holds a test object at most once. Adding it again would first drop the node that
  // holds it, and with it possibly the test itself, before inserting the freed object.
  for (CCeChuckTestList* node = *head; node != nullptr; node = node->m_next)
    if (node->m_test == test) return;
  // `this` may be the node removed here; nothing below uses it.
  RemoveDuplicatePath(test, head);
  // Inserted only after the removal, so a test with the same path is replaced by the new object
  // rather than listed beside it.
  Insert(test, head);
}

// Walks the addresses of the links rather than the nodes, so removing the head needs no special
// case: *link is then the caller's head pointer. A null path compares as empty, so two tests
// without paths count as duplicates.
void CCeChuckTestList::RemoveDuplicatePath(CCeTestInfo* test, CCeChuckTestList** head) {
  for (CCeChuckTestList** link = head; *link != nullptr; link = &(*link)->m_next) {
    CCeChuckTestList* node = *link;
    if (node->m_test != nullptr && SameText(node->m_test->GetPath(), test->GetPath())) {
      *link = node->m_next;
      node->m_next = nullptr;
      delete node;
      return;
    }
  }
}

// Keeps the list ascending by code unit. The new node goes before the first name that is equal or
// greater: in a list of B and D, C lands before D, and a second B lands before the first.
void CCeChuckTestList::Insert(CCeTestInfo* test, CCeChuckTestList** head) {
  CCeChuckTestList** link = head;
  while (*link != nullptr) {
    const CCeTestInfo* listed = (*link)->m_test;
    if (CompareText(listed != nullptr ? listed->GetName() : nullptr, test->GetName()) >= 0) break;
    link = &(*link)->m_next;
  }
  CCeChuckTestList* node = new CCeChuckTestList(test);
  node->m_next = *link;
  *link = node;
}

// ---- CCeChuck --------------------------------------------------------------------------------

CCeChuck::~CCeChuck() {
  if (m_testList != nullptr) m_testList->DeleteList();
}

// The texts are copied before anything is changed, so a failed allocation leaves this chuck as it
// was. m_testList is not assigned: the target keeps its own tests, and no node ends up owned by
// two chucks.
CCeChuck& CCeChuck::operator=(const CCeChuck& other) {
  if (this == &other) return *this;
  auto name = CopyText(other.m_name.get());
  auto process = CopyText(other.m_process.get());
  auto otherData = CopyText(other.m_otherData.get());
  m_name = std::move(name);
  m_process = std::move(process);
  m_otherData = std::move(otherData);
  m_setpoint = other.m_setpoint;
  m_offset = other.m_offset;
  return *this;
}

void CCeChuck::SetName(const char16_t* s) { m_name = CopyText(s); }
void CCeChuck::SetProcess(const char16_t* s) { m_process = CopyText(s); }
void CCeChuck::SetOtherData(const char16_t* s) { m_otherData = CopyText(s); }

// Later tests are added through the address of m_testList, because removal or insertion can change
// which node is the head.
void CCeChuck::AddTest(CCeTestInfo* test) {
  if (test == nullptr) return;
  if (m_testList == nullptr)
    m_testList = new CCeChuckTestList(test);
  else
    m_testList->AddTest(test, &m_testList);
}

// ---- CCeTrack --------------------------------------------------------------------------------

CCeTrack::~CCeTrack() { delete[] m_chucks; }

CCeTrack& CCeTrack::operator=(const CCeTrack& other) {
  if (this == &other) return *this;
  auto name = CopyText(other.m_name.get());
  auto otherData = CopyText(other.m_otherData.get());
  auto mfg = CopyText(other.m_mfg.get());
  auto model = CopyText(other.m_model.get());
  // The last step that can fail to allocate. It runs after the text copies and before the moves,
  // so the track changes completely or not at all.
  SetChuckList(other.m_chucks, other.m_nChucks);
  m_name = std::move(name);
  m_otherData = std::move(otherData);
  m_mfg = std::move(mfg);
  m_model = std::move(model);
  return *this;
}

void CCeTrack::SetName(const char16_t* s) { m_name = CopyText(s); }
void CCeTrack::SetMfg(const char16_t* s) { m_mfg = CopyText(s); }
void CCeTrack::SetModel(const char16_t* s) { m_model = CopyText(s); }
void CCeTrack::SetOtherData(const char16_t* s) { m_otherData = CopyText(s); }

void CCeTrack::SetChuckList(const CCeChuck* chucks, int32_t n) {
  // Build the new array before dropping the old one, which may be the source.
  std::unique_ptr<CCeChuck[]> fresh;
  if (n > 0) {
    fresh.reset(new CCeChuck[size_t(n)]);
    // Without a source, the n chucks stay at their defaults.
    if (chucks != nullptr)
      for (int32_t i = 0; i < n; ++i) fresh[size_t(i)] = chucks[i];
  }
  delete[] m_chucks;
  m_chucks = fresh.release();
  m_nChucks = n > 0 ? n : 0;
}
