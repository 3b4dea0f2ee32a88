#ifndef SIEVEDISC_RECORD_TIME_TAG_H_
#define SIEVEDISC_RECORD_TIME_TAG_H_

#include <cstdint>

// One time stamp of a data record header. The decoder fills the raw fields
// (`year` to `referenceCounter`, and `statusCode`); evaluateTimeTag fills
// `time`, `status` and `flags` from them.
struct TimeTag {
  int16_t year;               // calendar year; kTimeTagNoYear when none
  uint32_t counterScale;      // milliseconds per counter step
  uint32_t counter;           // counter reading of the tag
  uint32_t yearSeconds;       // day of year (1 = 1 January) * 86400 plus
                              // seconds into the day; plain seconds when
                              // there is no year
  uint32_t referenceCounter;  // counter reading at `yearSeconds`
  double time;                // result: epoch seconds
  uint8_t statusCode;         // status code from the header
  int16_t status;             // result of lookupTagStatus
  uint32_t flags;             // result: kTagFlag* bits
};

// The year value that means "no year": `yearSeconds` then has no year base.
inline constexpr int16_t kTimeTagNoYear = 9999;

// The status of a code that the context does not resolve.
inline constexpr int16_t kTagStatusUnresolved = -9;

// Bits of TimeTag::flags. evaluateTimeTag yields exactly one of 0,
// kTagFlagStatusNegative, and the combinations of kTagFlagCounterBehind with
// (kTagFlagBeforeYear | kTagFlagSecondsOutOfRange) or
// (kTagFlagAfterYear | kTagFlagSecondsOutOfRange). kTagFlagCounterOrder is
// added by the record header decoder, never by evaluateTimeTag.
inline constexpr uint32_t kTagFlagBeforeYear = 0x01;  // yearSeconds < 86400
// A year is given and yearSeconds lies after day 366 (>= 367 * 86400).
inline constexpr uint32_t kTagFlagAfterYear = 0x02;
inline constexpr uint32_t kTagFlagSecondsOutOfRange = 0x04;
inline constexpr uint32_t kTagFlagCounterBehind = 0x08;  // reference > counter
// The status is negative; no other bit of evaluateTimeTag comes with it.
inline constexpr uint32_t kTagFlagStatusNegative = 0x10;
// The first tag's counter is not below the second tag's (both tags).
inline constexpr uint32_t kTagFlagCounterOrder = 0x20;

// One known status code and the status it resolves to.
struct StatusEntry {
  uint8_t code;
  int16_t value;
};

// `entries` holds `entryCount` pointers to entries, each non-null.
struct StatusTable {
  uint32_t entryCount;
  const StatusEntry* const* entries;
};

// Optional caller-owned context; `statusTable` may be null. The operations
// below only read it, and it must stay unchanged while they run.
struct DecoderContext {
  const StatusTable* statusTable;
};

// Sets tag->time, then tag->status (through lookupTagStatus), then
// tag->flags, from the tag's raw fields; touches no other field and keeps no
// state, so a tag can be evaluated again after its raw fields change.
// `context` may be null: every status is then unresolved. A null `tag` is
// ignored.
void evaluateTimeTag(const DecoderContext* context, TimeTag* tag);

// Sets tag->status, and nothing else, to the value of the first entry of the
// context's status table whose code equals tag->statusCode and whose value is
// not kTagStatusUnresolved; to kTagStatusUnresolved when there is no such
// entry, no table or no context. A null `tag` is ignored.
void lookupTagStatus(const DecoderContext* context, TimeTag* tag);

#endif  // SIEVEDISC_RECORD_TIME_TAG_H_
