// make_data_file: writes one gzip data file of synthetic 1024-byte data
// records, for the demo, the end-to-end tests and benchmarks.
//
//   make_data_file OUT.gz [--records N] [--rates LIST] [--seed S]
//                  [--members M] [--bad-headers K] [--tail-bytes T]
//                  [--expect MAXFREQ EXPECTED_OUT]
//
// LIST is a comma-separated list of sample rates, each one of the named
// rates 200, 100, 40, 20, 1 and 0.1 (Hz), or a raw header encoding
// TYPE/DIVISOR_INDEX/NUMERATOR_INDEX (for instance 2/16/1, an interval of
// -1 s). Each record takes a rate from the list at random. --bad-headers
// makes K records, spread over the file, whose headers a decoder must
// reject; --tail-bytes appends T bytes that form no whole record; --members
// splits the payload into M concatenated gzip members at arbitrary byte
// positions. --expect writes the raw bytes of the records that a sieve at
// MAXFREQ keeps, in order, then the bytes that form no whole record.
//
// This program knows the record format on its own, without the project's
// decoder, so that it can serve as the reference the tool is checked
// against. The same arguments always give the same bytes.

#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/coding.h"

namespace {

// Record layout: a 64-byte big-endian header, then 960 data bytes.
constexpr size_t kRecordSize = 1024;
constexpr size_t kHeaderSize = 64;
constexpr size_t kDataSize = kRecordSize - kHeaderSize;
constexpr size_t kYear = 6, kCounterScale = 8, kFirstTag = 10, kStatus = 22,
                 kRecordType = 24, kFlagWord = 34, kDivisorIndex = 36,
                 kNumeratorIndex = 38, kAuxWord = 40, kSecondTag = 42,
                 kSecondStatus = 54, kBoundedWord = 56;
constexpr uint16_t kTwoByteValues = 0x0001, kFourByteValues = 0x0000;

// Sample interval = numerator / divisor, both picked by header indices.
// Row 0 serves record type 3, row 1 type 2, row 2 divisor indices 22-24.
constexpr int kNumerators[3][21] = {
    {1,  -1, 10, -1, -1, -1, -1, -1, -1, -1, 2,
     -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    {1,  -1, 2000, -1, -1,   -1, -1, -1, -1, -1, 2,
     10, -1, 200,  -1, 2000, 5,  -1, -1, -1, -1},
    {-1, -1, 1000, -1, -1,   -1, -1, -1, -1, -1, 1,
     5,  -1, 100,  -1, 1000, -1, -1, -1, -1, 1}};
constexpr int kDivisors[25] = {-1,  -1,  -1,  200, 200, 200, 200, 200, 200,
                               200, 200, 200, 200, 200, 200, 200, 1,   1,
                               1,   1,   1,   1,   100, 100, 100};

struct Encoding {
  uint16_t type, divisorIndex, numeratorIndex;
};

struct NamedRate {
  const char* name;
  Encoding encoding;
};

constexpr NamedRate kNamedRates[] = {
    {"200", {2, 3, 0}},   // 1/200 s
    {"100", {2, 3, 10}},  // 2/200 s
    {"40", {2, 3, 16}},   // 5/200 s
    {"20", {2, 3, 11}},   // 10/200 s
    {"1", {2, 16, 0}},    // 1/1 s
    {"0.1", {2, 3, 2}},   // 2000/200 s
};

// Ways to spoil a header so that a decoder rejects it; the rest of such a
// header asks for 200 Hz, so a decoder that overlooks the fault drops it.
enum class Fault { kTypeByteSwapped, kDivisor, kNumerator, kBounded, kFlags };
constexpr Fault kFaults[] = {Fault::kTypeByteSwapped, Fault::kDivisor,
                             Fault::kNumerator, Fault::kBounded, Fault::kFlags};

struct Options {
  std::string out;
  long records = 16;
  std::vector<Encoding> rates = {kNamedRates[0].encoding};
  uint64_t seed = 1;
  long members = 1;
  long badHeaders = 0;
  long tailBytes = 0;
  bool expect = false;
  double maxFrequency = 0;
  std::string expectOut;
};

// splitmix64: the standard library's distributions differ between
// implementations, and the output must not.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  long below(long n) { return static_cast<long>(next() % n); }

 private:
  uint64_t state_;
};

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "make_data_file: %s\n", why.c_str());
  std::exit(2);
}

// A decimal number of Hz, a fraction allowed: "20", "-20", "0.5".
double parseHertz(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  const bool decimal = std::strpbrk(text, "xXeEnNiI") == nullptr;
  if (errno != 0 || end == text || *end != '\0' || !decimal)
    fail(std::string("bad frequency: ") + text);
  return v;
}

long parseCount(const char* text, long min, long max = INT32_MAX) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
    fail(std::string("bad number: ") + text);
  return v;
}

Encoding parseRate(const std::string& token) {
  for (const NamedRate& r : kNamedRates)
    if (token == r.name) return r.encoding;
  unsigned t, d, n;
  char extra;
  if (std::sscanf(token.c_str(), "%u/%u/%u%c", &t, &d, &n, &extra) == 3 &&
      (t == 2 || t == 3) && d < 25 && n < 21)
    return {static_cast<uint16_t>(t), static_cast<uint16_t>(d),
            static_cast<uint16_t>(n)};
  fail("unknown rate: " + token);
}

std::vector<Encoding> parseRates(const std::string& list) {
  std::vector<Encoding> rates;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    rates.push_back(parseRate(list.substr(start, comma - start)));
    start = comma + 1;
  }
  return rates;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) {
    if (i + 1 >= argc) fail(std::string("missing value for ") + argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--records")
      o.records = parseCount(value(i), 0);
    else if (a == "--rates")
      o.rates = parseRates(value(i));
    else if (a == "--seed")
      o.seed = static_cast<uint64_t>(parseCount(value(i), 0));
    else if (a == "--members")
      o.members = parseCount(value(i), 1);
    else if (a == "--bad-headers")
      o.badHeaders = parseCount(value(i), 0);
    else if (a == "--tail-bytes")
      o.tailBytes = parseCount(value(i), 0);
    else if (a == "--expect") {
      o.expect = true;
      o.maxFrequency = parseHertz(value(i));
      o.expectOut = value(i);
    } else if (o.out.empty() && a.rfind("--", 0) != 0)
      o.out = a;
    else
      fail("unexpected argument: " + a);
  }
  if (o.out.empty()) fail("usage: make_data_file OUT.gz [options]");
  if (o.badHeaders > o.records) fail("more bad headers than records");
  if (o.tailBytes >= static_cast<long>(kRecordSize))
    fail("--tail-bytes must be below 1024");
  return o;
}

// One stream of samples per rate, so that records of the same rate
// continue each other's signal, as a recorder's channels do.
struct Channel {
  int32_t level = 0;
  uint32_t counter = 0;
  uint32_t yearSeconds = 3600;
};

void fillSamples(uint8_t* data, bool twoByte, Channel& ch, Random& rnd) {
  size_t width = twoByte ? 2 : 4;
  for (size_t i = 0; i < kDataSize; i += width) {
    ch.level += static_cast<int32_t>(rnd.below(7)) - 3;
    if (twoByte) {
      if (ch.level > 32000 || ch.level < -32000) ch.level /= 2;
      storeBig16(data + i, static_cast<uint16_t>(ch.level));
    } else {
      storeBig32(data + i, static_cast<uint32_t>(ch.level));
    }
  }
}

void writeHeader(uint8_t* rec, long index, const Encoding& e, bool twoByte,
                 Channel& ch) {
  char sequence[8];
  std::snprintf(sequence, sizeof sequence, "%06ld", index % 1000000);
  std::memcpy(rec, sequence, 6);
  storeBig16(rec + kYear, 2026);
  storeBig16(rec + kCounterScale, 1000);
  uint32_t samples = kDataSize / (twoByte ? 2 : 4);
  const uint32_t stamp[2][3] = {
      {ch.counter, ch.yearSeconds, ch.counter},
      {ch.counter + samples, ch.yearSeconds + 1, ch.counter}};
  for (int t = 0; t < 3; ++t) {
    storeBig32(rec + kFirstTag + 4 * t, stamp[0][t]);
    storeBig32(rec + kSecondTag + 4 * t, stamp[1][t]);
  }
  rec[kStatus] = rec[kSecondStatus] = 0;
  storeBig16(rec + kRecordType, e.type);
  storeBig16(rec + kFlagWord, twoByte ? kTwoByteValues : kFourByteValues);
  storeBig16(rec + kDivisorIndex, e.divisorIndex);
  storeBig16(rec + kNumeratorIndex, e.numeratorIndex);
  storeBig16(rec + kAuxWord, static_cast<uint16_t>(index));
  storeBig16(rec + kBoundedWord, 48);
  ch.counter += samples;
  ch.yearSeconds += 1;
}

void spoilHeader(uint8_t* rec, Fault fault) {
  storeBig16(rec + kDivisorIndex, 3);
  storeBig16(rec + kNumeratorIndex, 0);
  switch (fault) {
    case Fault::kTypeByteSwapped:
      storeBig16(rec + kRecordType, 0x0200);
      break;
    case Fault::kDivisor:
      storeBig16(rec + kDivisorIndex, 25);
      break;
    case Fault::kNumerator:
      storeBig16(rec + kNumeratorIndex, 21);
      break;
    case Fault::kBounded:
      storeBig16(rec + kBoundedWord, 65);
      break;
    case Fault::kFlags:
      storeBig16(rec + kFlagWord, 0x0008);
      break;
  }
}


// The sieve's rule, worked out from the header bytes alone: a record stays
// unless its header is valid and its rate lies above maxFrequency. The
// interval passes through single precision, as the decoder stores it.
bool keeps(const uint8_t* rec, double maxFrequency) {
  uint16_t type = loadBig16(rec + kRecordType);
  int16_t div = static_cast<int16_t>(loadBig16(rec + kDivisorIndex));
  int16_t num = static_cast<int16_t>(loadBig16(rec + kNumeratorIndex));
  int16_t bounded = static_cast<int16_t>(loadBig16(rec + kBoundedWord));
  uint16_t flags = loadBig16(rec + kFlagWord);
  if ((type != 2 && type != 3) || div < 0 || div > 24 || num < 0 || num > 20 ||
      bounded < 0 || bounded > 64 || ((flags & 0x8) && !(flags & 0x1)))
    return true;
  int row = div >= 22 ? 2 : (type == 3 ? 0 : 1);
  float interval =
      static_cast<float>(static_cast<double>(kNumerators[row][num]) /
                         static_cast<double>(kDivisors[div]));
  double rate = 1.0 / static_cast<double>(interval);
  return !(maxFrequency < rate);
}

std::vector<uint8_t> makeRecords(const Options& o) {
  std::vector<uint8_t> payload(o.records * kRecordSize + o.tailBytes);
  std::vector<Channel> channels(o.rates.size());
  Random rnd(o.seed);
  for (long i = 0; i < o.records; ++i) {
    uint8_t* rec = payload.data() + i * kRecordSize;
    size_t c =
        static_cast<size_t>(rnd.below(static_cast<long>(o.rates.size())));
    bool twoByte = rnd.below(2) == 0;
    writeHeader(rec, i, o.rates[c], twoByte, channels[c]);
    fillSamples(rec + kHeaderSize, twoByte, channels[c], rnd);
  }
  // Spread the spoilt records evenly, starting mid-way into the first gap.
  for (long k = 0; k < o.badHeaders; ++k) {
    long i = (2 * k + 1) * o.records / (2 * o.badHeaders);
    spoilHeader(payload.data() + i * kRecordSize, kFaults[k % 5]);
  }
  for (long t = 0; t < o.tailBytes; ++t)
    payload[o.records * kRecordSize + t] = static_cast<uint8_t>(rnd.next());
  return payload;
}

void gzipMember(const uint8_t* in, size_t length, std::vector<uint8_t>& out) {
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    fail("deflateInit2 failed");
  size_t start = out.size();
  out.resize(start + deflateBound(&zs, length));
  zs.next_in = const_cast<uint8_t*>(in);
  zs.avail_in = static_cast<uInt>(length);
  zs.next_out = out.data() + start;
  zs.avail_out = static_cast<uInt>(out.size() - start);
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) fail("deflate failed");
  out.resize(start + zs.total_out);
  deflateEnd(&zs);
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& payload,
                              long members) {
  std::vector<uint8_t> file;
  for (long m = 0; m < members; ++m) {
    size_t from = payload.size() * m / members;
    size_t to = payload.size() * (m + 1) / members;
    gzipMember(payload.data() + from, to - from, file);
  }
  return file;
}

void writeFile(const std::string& path, const uint8_t* data, size_t length) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) fail("cannot create " + path);
  // An empty vector may hand over a null pointer, which fwrite must not see.
  bool ok = length == 0 || std::fwrite(data, 1, length, f) == length;
  if (std::fclose(f) != 0 || !ok) fail("cannot write " + path);
}

void writeExpected(const Options& o, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> kept;
  for (long i = 0; i < o.records; ++i) {
    const uint8_t* rec = payload.data() + i * kRecordSize;
    if (keeps(rec, o.maxFrequency))
      kept.insert(kept.end(), rec, rec + kRecordSize);
  }
  kept.insert(kept.end(), payload.begin() + o.records * kRecordSize,
              payload.end());
  writeFile(o.expectOut, kept.data(), kept.size());
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parseOptions(argc, argv);
  std::vector<uint8_t> payload = makeRecords(o);
  std::vector<uint8_t> file = compress(payload, o.members);
  writeFile(o.out, file.data(), file.size());
  if (o.expect) writeExpected(o, payload);
  return 0;
}
