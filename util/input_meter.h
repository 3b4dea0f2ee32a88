// Told, as a long piece of work goes, how much of its input it has taken
// in, so that a progress display moves while one large file is worked on.
#ifndef SIEVEDISC_UTIL_INPUT_METER_H_
#define SIEVEDISC_UTIL_INPUT_METER_H_

#include <cstdint>

class InputMeter {
 public:
  virtual ~InputMeter() = default;
  // `bytes` more of the input are consumed.  Called from any thread, and
  // from several at once.
  virtual void consumed(uint64_t bytes) = 0;
};

#endif  // SIEVEDISC_UTIL_INPUT_METER_H_
