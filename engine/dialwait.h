// The schedulers' wait for a dial-up the program started, one tick at a time.
#pragma once

#include <cstdint>

enum class TDialWait { NotDialling, Waiting, TimedOut };

// One tick of the wait. `state` (0 idle, 1 dialling, 2 failed, 5 just connected) is written by
// the dial-up notifier's thread too, so it is an atomic (std::atomic<int32_t>, or a stand-in
// with load and compare_exchange_strong). While dialling, `countdown` drops by 5 seconds a
// tick; once it has run out the dial-up has timed out, unless the notifier has reported just
// now: its "connected" must not be overwritten.
template <typename TState>
TDialWait DialWaitStep(TState &state, int32_t &countdown) {
  if (state.load() != 1) return TDialWait::NotDialling;
  if (countdown > 0) {
    countdown -= 5;
    return TDialWait::Waiting;
  }
  int32_t dialling = 1;
  return state.compare_exchange_strong(dialling, 2) ? TDialWait::TimedOut : TDialWait::Waiting;
}
