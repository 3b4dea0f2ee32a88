// The sieve's decision on each data record, and a count of what it keeps
// and drops: the same decision for a run, which moves the kept records,
// and for a preview, which only counts them.
#ifndef SIEVEDISC_IMAGE_SIEVE_H_
#define SIEVEDISC_IMAGE_SIEVE_H_

#include <cstdint>
#include <map>

#include "record/record_format.h"
#include "record/record_header.h"

struct RecordVerdict {
  bool decoded;  // the header decoded cleanly; rate is only valid then
  double rate;   // Hz: 1 / the single-precision interval, in double
  bool dropped;  // decoded and its rate above the maximum frequency
};

// Decodes the header of the kRecordSize bytes at `record` into `info` and
// says whether the record goes.
RecordVerdict judgeRecord(const uint8_t* record, double maxFrequency,
                          RecordHeaderInfo& info);

struct RateCounts {
  uint64_t kept = 0;
  uint64_t dropped = 0;
};

// What the sieve makes of the expanded data of one or more files.
struct SieveTally {
  uint64_t found = 0;  // whole records
  uint64_t kept = 0;   // undecodable ones included: they always stay
  uint64_t dropped = 0;
  uint64_t undecodable = 0;
  uint64_t bytesBefore = 0;  // the expanded data, a partial record included
  uint64_t bytesAfter = 0;   // the kept records and the partial one
  uint64_t trailing = 0;     // bytes after the last whole record: they stay
  // Decoded records by sample rate (Hz).  A rate that compares with
  // nothing (NaN) is counted under `unordered`: such a record stays.
  std::map<double, RateCounts> byRate;
  uint64_t unordered = 0;

  void add(const SieveTally& other);
};

struct SieveCounts {
  uint64_t kept = 0;  // undecodable ones included
  uint64_t dropped = 0;
  uint64_t undecodable = 0;
};

// The sieve over records that arrive in order, a piece at a time, as they
// are expanded: the kept ones move to the front as soon as they are whole,
// so that the front can be compressed while the rest is still coming.
// The records may move between two calls (the room they are in grows);
// each call names where they are now.
class RecordSieve {
 public:
  explicit RecordSieve(double maxFrequency) : maxFrequency_(maxFrequency) {}

  // Judges the whole records of the first `length` bytes at `records` not
  // judged yet.  The bytes before kept() are then final.
  void judge(uint8_t* records, uint64_t length);
  // The bytes of the kept records, at the front.
  uint64_t kept() const { return kept_ * kRecordSize; }
  // The `length` bytes are all there: judges what is left, moves the bytes
  // of a partial record at the end after the kept records, and returns
  // the length of what stays, as sieveRecords does.
  uint64_t finish(uint8_t* records, uint64_t length,
                  SieveCounts* counts = nullptr);

 private:
  const double maxFrequency_;
  uint64_t judged_ = 0;  // records
  uint64_t kept_ = 0;
  uint64_t undecodable_ = 0;
};

// Moves the records to keep to the front of `records`, in their order,
// followed by the bytes of a partial record at the end, unchanged, and
// returns their length.  A record stays unless its header decodes and its
// sample rate is above `maxFrequency`; a partial record has no header the
// sieve can trust, and is no record to drop.  `counts`, when given, gets
// what was kept and dropped of the whole records.
uint64_t sieveRecords(uint8_t* records, uint64_t length, double maxFrequency,
                      SieveCounts* counts = nullptr);

// Counts, without moving anything, what sieveRecords would keep of the
// `length` bytes at `records`.
SieveTally tallyRecords(const uint8_t* records, uint64_t length,
                        double maxFrequency);

#endif  // SIEVEDISC_IMAGE_SIEVE_H_
