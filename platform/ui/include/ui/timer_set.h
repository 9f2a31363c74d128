// Timers by id, as the platform's windows use them: starting a timer whose id runs restarts it with the new
// period; each tick calls back with the id. Lives on the GUI thread, usually owned by a window.
#pragma once
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>

namespace ui {

class TimerSet : public QObject {
 public:
  using Tick = std::function<void(uint32_t id)>;
  explicit TimerSet(Tick tick, QObject* parent = nullptr);
  ~TimerSet() override;

  // False when the timer could not be started (the old one of that id is stopped all the same).
  bool Start(uint32_t id, uint32_t ms);
  void Stop(uint32_t id);
  void StopAll();
  bool Running(uint32_t id) const;

 protected:
  void timerEvent(QTimerEvent* e) override;

 private:
  Tick tick_;
  std::map<int, uint32_t> timers_;  // Qt's timer id -> our id
};

}  // namespace ui
