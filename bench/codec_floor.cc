// codec_floor: the least work a run over the same files must do, as a
// yardstick for sievedisc's own time.
//
//   codec_floor MAXFREQ DIR [--write-dir OUT] [--chunked | --level N]
//
// Takes every regular file of DIR whose upper-cased name contains ".GZ",
// in name order, and for each one does only what zlib and the sieve require:
// inflate every member into one buffer, keep the records that sievedisc
// keeps (the project's own header decoder decides), and deflate them with
// sievedisc's level-9 call sequence.  The files are read before the clock
// starts and nothing is written while it runs, so the time printed is the
// codec work alone.  --write-dir writes each new member under the file's
// name, for comparing with what the tool wrote into the image.  --chunked
// makes the member the tool's --chunked makes, its chunks one after another
// on the one core: 128 KiB of records each, raw deflate at level 9 primed
// with the 32 KiB before it, sync-flushed, the last one finished, then the
// CRC-32 and length of all the kept records.  --level N makes the member
// the tool's --level N makes: one libdeflate_gzip_compress call over all
// the kept records at level N, with one compressor made before the clock
// starts and kept for every file, as each of the tool's workers keeps one.
//
// The floor keeps the memory zlib frees: by default glibc hands the top of
// its heap back to the system whenever more than 128 KiB lie free there, so
// each file's deflate state (about 270 KB) would be faulted in afresh, and
// that page-fault work, not zlib's, would be more than half of the time on
// small files.
//
// Prints one line of key=value figures for the benchmark script.

#include <dirent.h>
#include <libdeflate.h>
#include <malloc.h>
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "record/record_format.h"
#include "record/record_header.h"
#include "util/coding.h"

namespace {

using Clock = std::chrono::steady_clock;

// The least room the tool gives a file's expanded data.
constexpr uint64_t kMinimumRoom = 4000000;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "codec_floor: %s\n", why.c_str());
  std::exit(2);
}

struct InputFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Memory that only grows and is never cleared, taken as the tool takes its
// own buffers.
class Room {
 public:
  Room() = default;
  ~Room() { releaseBuffer(data_); }
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;
  uint8_t* reserve(uint64_t length) {
    if (length > size_) {
      releaseBuffer(data_);
      data_ = static_cast<uint8_t*>(allocateBuffer(length));
      if (data_ == nullptr) fail("out of memory");
      size_ = length;
    }
    return data_;
  }

 private:
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

struct Totals {
  double inflateSeconds = 0, sieveSeconds = 0, deflateSeconds = 0;
  double cpuSeconds = 0;
  uint64_t files = 0, inBytes = 0, expandedBytes = 0, keptBytes = 0,
           outBytes = 0, largestIn = 0, memoryBound = 0;
};

bool hasGzInName(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name.find(".GZ") != std::string::npos;
}

std::vector<InputFile> readInputs(const std::string& dir) {
  std::vector<InputFile> files;
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) fail("cannot list " + dir);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_type != DT_REG || !hasGzInName(entry->d_name)) continue;
    std::ifstream in(dir + "/" + entry->d_name, std::ios::binary);
    files.push_back({entry->d_name,
                     std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>())});
  }
  closedir(listing);
  std::sort(
      files.begin(), files.end(),
      [](const InputFile& a, const InputFile& b) { return a.name < b.name; });
  return files;
}

// The tool's rule: the last member's length field, never below 4,000,000.
uint64_t expansionRoom(const std::vector<uint8_t>& file) {
  if (file.size() < 4) return kMinimumRoom;
  const uint32_t length = loadLittle32(file.data() + file.size() - 4);
  return std::max<uint64_t>(length, kMinimumRoom);
}

// Every whole member, one fresh stream and one inflate call each, as the
// tool's expansion does; returns the bytes produced.
uint64_t inflateMembers(const std::vector<uint8_t>& in, uint8_t* out,
                        uint64_t room) {
  uint64_t consumed = 0, produced = 0;
  while (consumed < in.size()) {
    z_stream s{};
    s.next_in = const_cast<Bytef*>(in.data() + consumed);
    s.avail_in = static_cast<uInt>(in.size() - consumed);
    s.next_out = out + produced;
    s.avail_out = static_cast<uInt>(room - produced);
    if (inflateInit2(&s, 15 + 32) != Z_OK) fail("inflateInit2");
    const int status = inflate(&s, Z_NO_FLUSH);
    consumed += s.total_in;
    produced += s.total_out;
    inflateEnd(&s);
    if (status != Z_STREAM_END) fail("a test file does not expand");
  }
  return produced;
}

bool keeps(const uint8_t* record, int32_t maxFrequency,
           RecordHeaderInfo& info) {
  if (decodeRecordHeader(nullptr, &info, record) != kDecodeOk) return true;
  const double rate = 1.0 / static_cast<double>(info.sampleInterval);
  return !(static_cast<double>(maxFrequency) < rate);
}

// Moves the kept records to the front in place: one copy per kept record,
// none at all while nothing has been dropped yet.
uint64_t sieve(uint8_t* records, uint64_t length, int32_t maxFrequency) {
  RecordHeaderInfo info;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < length / kRecordSize; ++i) {
    const uint8_t* record = records + i * kRecordSize;
    if (!keeps(record, maxFrequency, info)) continue;
    if (kept != i)
      std::memcpy(records + kept * kRecordSize, record, kRecordSize);
    ++kept;
  }
  return kept * kRecordSize;
}

// The tool's sequence: one sync flush with all input and all room, then
// finishing calls of one byte of room each.  Returns the member's length.
uint64_t deflateRecords(const uint8_t* in, uint64_t length, uint8_t* out,
                        uint64_t room) {
  z_stream s{};
  s.next_in = const_cast<Bytef*>(in);
  s.avail_in = static_cast<uInt>(length);
  s.next_out = out;
  s.avail_out = static_cast<uInt>(room);
  deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  if (deflate(&s, Z_SYNC_FLUSH) != Z_OK) fail("deflate sync flush");
  int status = Z_OK;
  while (status == Z_OK) {
    if (s.total_out >= room) fail("deflate room");
    s.avail_out = 1;
    status = deflate(&s, Z_FINISH);
  }
  if (status != Z_STREAM_END) fail("deflate finish");
  const uint64_t member = s.total_out;
  if (deflateEnd(&s) != Z_OK) fail("deflateEnd");
  return member;
}

// The member in chunks, as --chunked makes it.  Returns its length.
uint64_t deflateChunks(const uint8_t* in, uint64_t length, uint8_t* out,
                       uint64_t room) {
  constexpr uint64_t kChunk = 131072;
  constexpr uint64_t kWindow = 32768;
  const uint8_t header[] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
  if (room < sizeof header + 8) fail("deflate room");
  std::memcpy(out, header, sizeof header);
  uint64_t used = sizeof header;
  uint64_t start = 0;
  do {
    const uint64_t chunk = std::min(kChunk, length - start);
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      fail("deflateInit2");
    }
    if (start > 0) {
      const uint64_t from = start - std::min(start, kWindow);
      deflateSetDictionary(&s, in + from, static_cast<uInt>(start - from));
    }
    s.next_in = const_cast<Bytef*>(in + start);
    s.avail_in = static_cast<uInt>(chunk);
    s.next_out = out + used;
    s.avail_out = static_cast<uInt>(room - 8 - used);
    if (deflate(&s, Z_SYNC_FLUSH) != Z_OK) fail("deflate sync flush");
    start += chunk;
    if (start == length && deflate(&s, Z_FINISH) != Z_STREAM_END) {
      fail("deflate finish");
    }
    if (s.avail_out == 0) fail("deflate room");
    used += s.total_out;
    deflateEnd(&s);
  } while (start < length);
  const uLong crc = crc32(0, in, static_cast<uInt>(length));
  storeLittle32(out + used, static_cast<uint32_t>(crc));
  storeLittle32(out + used + 4, static_cast<uint32_t>(length));
  return used + 8;
}

// The member libdeflate makes; returns its length.
uint64_t deflateWithLibdeflate(libdeflate_compressor* compressor,
                               const uint8_t* in, uint64_t length,
                               uint8_t* out, uint64_t room) {
  const size_t member =
      libdeflate_gzip_compress(compressor, in, length, out, room);
  if (member == 0) fail("libdeflate room");
  return member;
}

// Room that always holds the member: deflate's bound plus the gzip wrapper,
// the sync-flush marker and the closing block.
uint64_t deflateRoom(uint64_t length) {
  return length + (length >> 12) + (length >> 14) + (length >> 25) + 7 + 50;
}

// The same for the member in chunks, each with its own few bytes of end.
uint64_t chunksRoom(uint64_t length) {
  return deflateRoom(length) + (length / 131072 + 1) * 64;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time, user and system, which other load on the machine
// disturbs far less than the wall clock.
double processorSeconds() {
  timespec now;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9;
}

void writeMember(const std::string& path, const uint8_t* data,
                 uint64_t length) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data),
            static_cast<std::streamsize>(length));
  if (!out) fail("cannot write " + path);
}

// One file: the clock runs only around the codec work.  Kept out of line so
// that a profiler can count this work apart from reading the files.
// `compressor`: libdeflate's for --level, else null.
[[gnu::noinline]] void processFile(const InputFile& file, int32_t maxFrequency,
                                   Room& expanded, Room& output, Totals& totals,
                                   const std::string& writeDir, bool chunked,
                                   libdeflate_compressor* compressor) {
  const uint64_t room = expansionRoom(file.bytes);
  const double cpuStart = processorSeconds();
  Clock::time_point start = Clock::now();
  uint8_t* records = expanded.reserve(room);
  const uint64_t produced = inflateMembers(file.bytes, records, room);
  totals.inflateSeconds += secondsSince(start);

  start = Clock::now();
  const uint64_t kept = sieve(records, produced, maxFrequency);
  totals.sieveSeconds += secondsSince(start);

  start = Clock::now();
  const uint64_t outRoom =
      chunked ? chunksRoom(kept)
      : compressor != nullptr
          ? libdeflate_gzip_compress_bound(nullptr, kept)
          : deflateRoom(kept);
  uint8_t* out = output.reserve(outRoom);
  const uint64_t member =
      chunked ? deflateChunks(records, kept, out, outRoom)
      : compressor != nullptr
          ? deflateWithLibdeflate(compressor, records, kept, out, outRoom)
          : deflateRecords(records, kept, out, outRoom);
  totals.deflateSeconds += secondsSince(start);
  totals.cpuSeconds += processorSeconds() - cpuStart;

  if (!writeDir.empty()) writeMember(writeDir + "/" + file.name, out, member);
  totals.files += 1;
  totals.inBytes += file.bytes.size();
  totals.expandedBytes += produced;
  totals.keptBytes += kept;
  totals.outBytes += member;
  totals.largestIn = std::max<uint64_t>(totals.largestIn, file.bytes.size());
  totals.memoryBound =
      std::max(totals.memoryBound, file.bytes.size() + 3 * room);
}

}  // namespace

int main(int argc, char** argv) {
  std::string writeDir;
  bool chunked = false;
  int level = 0;
  bool usable = argc >= 3;
  for (int i = 3; usable && i < argc; ++i) {
    if (std::strcmp(argv[i], "--chunked") == 0) {
      chunked = true;
    } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
      level = std::atoi(argv[++i]);
      usable = level >= 1 && level <= 12;
    } else if (std::strcmp(argv[i], "--write-dir") == 0 && i + 1 < argc) {
      writeDir = argv[++i];
    } else {
      usable = false;
    }
  }
  usable = usable && !(chunked && level != 0);
  if (!usable) {
    std::fprintf(stderr,
                 "usage: codec_floor MAXFREQ DIR [--write-dir OUT] "
                 "[--chunked | --level N]\n");
    return 2;
  }
#ifdef __GLIBC__
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
  const int32_t maxFrequency = static_cast<int32_t>(std::atol(argv[1]));
  const std::vector<InputFile> files = readInputs(argv[2]);
  if (files.empty()) fail(std::string("no .GZ files in ") + argv[2]);

  Totals totals;
  Room expanded, output;
  libdeflate_compressor* compressor = nullptr;
  if (level != 0) {
    compressor = libdeflate_alloc_compressor(level);
    if (compressor == nullptr) fail("libdeflate_alloc_compressor");
  }
  for (const InputFile& file : files) {
    processFile(file, maxFrequency, expanded, output, totals, writeDir,
                chunked, compressor);
  }
  libdeflate_free_compressor(compressor);
  const double codec =
      totals.inflateSeconds + totals.sieveSeconds + totals.deflateSeconds;
  std::printf(
      "codec_seconds=%.6f cpu_seconds=%.6f inflate_seconds=%.6f "
      "sieve_seconds=%.6f "
      "deflate_seconds=%.6f files=%llu in_bytes=%llu expanded_bytes=%llu "
      "kept_bytes=%llu out_bytes=%llu largest_in=%llu memory_bound=%llu\n",
      codec, totals.cpuSeconds, totals.inflateSeconds, totals.sieveSeconds,
      totals.deflateSeconds, static_cast<unsigned long long>(totals.files),
      static_cast<unsigned long long>(totals.inBytes),
      static_cast<unsigned long long>(totals.expandedBytes),
      static_cast<unsigned long long>(totals.keptBytes),
      static_cast<unsigned long long>(totals.outBytes),
      static_cast<unsigned long long>(totals.largestIn),
      static_cast<unsigned long long>(totals.memoryBound));
  return 0;
}
