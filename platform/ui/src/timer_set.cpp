/*
 * Lets callers name timers by their own ids while Qt assigns its own. The map is keyed by Qt id,
 * so timerEvent looks up directly and Stop searches by value.
 */
#include "ui/timer_set.h"

#include <QTimerEvent>

namespace ui {

TimerSet::TimerSet(Tick tick, QObject* parent) : QObject(parent), tick_(std::move(tick)) {}

TimerSet::~TimerSet() { StopAll(); }

bool TimerSet::Start(uint32_t id, uint32_t ms) {
  // Keeps one timer per id; if startTimer then fails, the old timer is already gone.
  Stop(id);
  const int qtId = startTimer(int(ms));
  if (qtId == 0) return false;
  timers_[qtId] = id;
  return true;
}

void TimerSet::Stop(uint32_t id) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second == id) {
      killTimer(it->first);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

void TimerSet::StopAll() {
  for (const auto& t : timers_) killTimer(t.first);
  timers_.clear();
}

bool TimerSet::Running(uint32_t id) const {
  for (const auto& t : timers_)
    if (t.second == id) return true;
  return false;
}

void TimerSet::timerEvent(QTimerEvent* e) {
  auto it = timers_.find(e->timerId());
  if (it == timers_.end()) return QObject::timerEvent(e);
  // The callback may stop or restart timers, this one included.
  const uint32_t id = it->second;
  // Uses the copied id, since Stop() inside the callback erases the entry.
  if (tick_) tick_(id);
}

}  // namespace ui
