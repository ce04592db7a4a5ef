/*
 * Clears the dial, pause, IP-check and ping state so each test starts alike; the last ping result
 * starts at 1.
 */
#include "tests/engine/support/scheduler_reset.h"

#include "engine/global.h"

void ResetSchedulerState() {
  Scheduler.DialState = 0;
  Scheduler.DialErrorShown = false;
  Scheduler.DialCountdown = 0;
  Scheduler.PauseCountdown = 0;
  Scheduler.IPCheckCountdown = 0;
  Scheduler.PingCountdown = 0;
  Scheduler.LastPingResult = 1;
  Scheduler.CurrentIPCheckURL.clear();
}
