#include "tests/record_fixtures.h"

#include <cstddef>

namespace testfix {

namespace {

void putBig16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void putBig32At(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + 3 - i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes makeRecord(RecordKind kind, uint32_t seed) {
  Bytes r(1024, 0);
  putBig16(r, 6, 2026);                 // year
  putBig16(r, 8, 1);                    // counter scale
  putBig32At(r, 10, 1000 + seed);       // first counter
  putBig32At(r, 14, 86400 * 10);        // first year seconds
  putBig32At(r, 18, 1000);              // first reference counter
  putBig16(r, 24, kind.recordType);
  putBig16(r, 34, 0x0001);              // flag word: 16-bit values
  putBig16(r, 36, static_cast<uint16_t>(kind.divisorIndex));
  putBig16(r, 38, static_cast<uint16_t>(kind.numeratorIndex));
  putBig32At(r, 42, 2000 + seed);       // second counter
  putBig32At(r, 46, 86400 * 10 + 1);
  putBig32At(r, 50, 2000);
  putBig16(r, 56, 64);                  // bounded word
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 64; i < r.size(); ++i) {
    x = x * 1103515245u + 12345u;
    r[i] = static_cast<uint8_t>(x >> 16);
  }
  return r;
}

Bytes makeRecords(const std::vector<RecordKind>& kinds) {
  Bytes all;
  uint32_t seed = 1;
  for (const RecordKind& kind : kinds) {
    const Bytes r = makeRecord(kind, seed++);
    all.insert(all.end(), r.begin(), r.end());
  }
  return all;
}

}  // namespace testfix
