#include "tests/image_model.h"

#include <algorithm>
#include <cstring>

#include "record/record_header.h"
#include "tests/iso_builder.h"
#include "tests/zlib_fixtures.h"

namespace testfix {

namespace {

uint32_t little16(const Bytes& b, uint64_t at) { return b[at] | b[at + 1] << 8; }

// The image with the fake file's fault rules.
struct ModelIo {
  Bytes bytes;
  ModelFaults faults;
  int reads = 0;
  int writes = 0;
  std::vector<uint64_t> readOffsets{};

  uint64_t available(uint64_t at, uint64_t n) const {
    return at >= bytes.size() ? 0 : std::min<uint64_t>(n, bytes.size() - at);
  }
  uint64_t shortened(int call, int faultCall, uint64_t n) const {
    if (call != faultCall) return n;
    return faults.shortBy < n ? n - faults.shortBy : 0;
  }
  bool isShortReadAt(uint64_t at, uint64_t n) {
    if (n == 0) return false;
    const auto nth = std::count(readOffsets.begin(), readOffsets.end(), at);
    readOffsets.push_back(at);
    return static_cast<int64_t>(at) == faults.shortReadOffset &&
           nth == faults.shortReadNth;
  }
  bool read(uint64_t at, uint64_t n, Bytes* out) {
    const bool atFault = isShortReadAt(at, n);
    uint64_t got = shortened(reads++, faults.shortReadCall, available(at, n));
    if (atFault) got = faults.shortBy < got ? got - faults.shortBy : 0;
    out->assign(bytes.begin() + at, bytes.begin() + at + got);
    return got == n;
  }
  bool write(uint64_t at, const Bytes& data) {
    const int call = writes++;
    if (faults.writesAllowed >= 0 && call >= faults.writesAllowed) {
      return data.empty();
    }
    const uint64_t put =
        shortened(call, faults.shortWriteCall, available(at, data.size()));
    std::copy(data.begin(), data.begin() + put, bytes.begin() + at);
    return put == data.size();
  }
};

struct Walker {
  Walker(const Bytes& image, const ModelFaults& faults, int32_t frequency)
      : io{image, faults}, maxFrequency(frequency) {}

  ModelIo io;
  int32_t maxFrequency;
  std::string console;
  // When only listing: the files the run would rewrite and the directory
  // blocks it would read, nothing written.
  bool listing = false;
  std::vector<ModelFile> files;
  std::vector<ModelFile> blocks;

  void report(const std::string& text) { console += "\n" + text; }

  int64_t rewrite(const char* name, uint64_t offset, uint32_t size) {
    Bytes old;
    if (!io.read(offset, size, &old)) {
      report("ISO image read error. ISO file is bad");
      return -1;
    }
    const Expansion expansion = expandMembers(old.data(), old.size());
    if (!expansion.cleanPadded) {
      report(std::string("File ") + name + " uncompress error");
      if (!io.write(offset, Bytes(size, 0))) {
        report("ISO image write error. ISO file is bad");
      }
      return -1;
    }
    Bytes member =
        referenceMember(modelKeptRecords(expansion.payload, maxFrequency));
    if (member.size() > size) {
      report(std::string("File ") + name +
             " does not fit after recompression, left unchanged");
      return size;
    }
    const uint64_t length = member.size();
    member.resize(size, 0);
    if (!io.write(offset, member)) {
      report("ISO image write error. ISO file is bad");
      return -1;
    }
    return static_cast<int64_t>(length);
  }

  void entry(Bytes& block, uint64_t blockAt, uint32_t o, uint32_t blockSize) {
    char name[1024] = {};
    const uint32_t n = std::min<uint32_t>(block[o + 32], blockSize - o - 33);
    std::memcpy(name, &block[o + 33], n);
    const uint32_t size = getLittle32(block, o + 10);
    report(std::string(name) + " " + std::to_string(static_cast<int32_t>(size)));
    for (char* c = name; *c; ++c) {
      if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
    }
    if (std::strstr(name, ".GZ") == nullptr || (block[o + 25] & 2)) return;
    const uint64_t offset = uint64_t{getLittle32(block, o + 2)} * blockSize;
    if (listing) {
      files.push_back({blockAt + o, offset, size});
      return;
    }
    const int64_t result = rewrite(name, offset, size);
    const uint32_t stored = result < 0 ? 0 : static_cast<uint32_t>(result);
    for (int i = 0; i < 4; ++i) {
      block[o + 10 + i] = static_cast<uint8_t>(stored >> (8 * i));
      block[o + 17 - i] = static_cast<uint8_t>(stored >> (8 * i));
    }
  }

  int walk() {
    Bytes descriptor;
    if (!io.read(32768, 2048, &descriptor)) {
      report("ISO image read error. ISO file is bad");
      return -1;
    }
    const uint32_t blockSize = little16(descriptor, 128);
    if (blockSize == 0 || blockSize > 2048) {
      report("ISO image read error. ISO file is bad");
      return -1;
    }
    const uint64_t root = getLittle32(descriptor, 158);
    const uint32_t count = getLittle32(descriptor, 166) / blockSize;
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t at = (root + k) * blockSize;
      Bytes block;
      if (!io.read(at, blockSize, &block)) {
        report("ISO image read error. ISO file is bad");
        return -1;
      }
      if (listing) blocks.push_back({at, at, blockSize});
      if (block[0] == 0) return 0;
      for (uint32_t o = 0; o + 34 < blockSize && block[o] != 0; o += block[o]) {
        if (block[o] > 34 && block[o + 32] != 0) entry(block, at, o, blockSize);
      }
      if (listing) continue;
      if (!io.write(at, block)) report("Write to ISO image error. ISO file is bad");
    }
    return 0;
  }
};

bool allZero(const Bytes& b, uint64_t from, uint64_t to) {
  return std::all_of(b.begin() + from, b.begin() + to,
                     [](uint8_t x) { return x == 0; });
}

// `lengthMayLag`: a directory block that could not be written back leaves
// a rewritten file with its old length, as a stop would.
std::string fileOutcomeProblem(const Bytes& before, const Bytes& after,
                               const ModelFile& f, int32_t maxFrequency,
                               bool lengthMayLag) {
  const uint32_t length = getLittle32(after, f.recordOffset + 10);
  if (getBig32(after, f.recordOffset + 14) != length) return "length halves differ";
  const uint64_t end = std::min<uint64_t>(f.dataOffset + f.size, after.size());
  const uint64_t from = std::min<uint64_t>(f.dataOffset, end);
  const bool untouched = std::equal(after.begin() + from, after.begin() + end,
                                    before.begin() + from);
  if (untouched && (length == 0 || length == f.size)) return "";
  if (allZero(after, from, end) &&
      (length == 0 || (lengthMayLag && length == f.size))) {
    return "";
  }
  if (end - from != f.size) return "a file past the image's end changed";
  const Expansion old = expandMembers(before.data() + from, end - from);
  const Bytes member =
      referenceMember(modelKeptRecords(old.payload, maxFrequency));
  const bool lengthFits =
      length == member.size() || (lengthMayLag && length == f.size);
  if (!old.cleanPadded || member.size() > f.size || !lengthFits ||
      !std::equal(member.begin(), member.end(), after.begin() + from) ||
      !allZero(after, from + member.size(), end)) {
    return "not its new member and zeros, with length " + std::to_string(length);
  }
  return "";
}

bool overlaps(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
  return aLength > 0 && bLength > 0 && a < b + bLength && b < a + aLength;
}

}  // namespace

Bytes modelKeptRecords(const Bytes& payload, int32_t maxFrequency) {
  Bytes kept;
  RecordHeaderInfo info;
  for (size_t at = 0; at + 1024 <= payload.size(); at += 1024) {
    const uint8_t* record = payload.data() + at;
    const bool dropped =
        decodeRecordHeader(nullptr, &info, record) == 0 &&
        static_cast<double>(maxFrequency) <
            1.0 / static_cast<double>(info.sampleInterval);
    if (!dropped) kept.insert(kept.end(), record, record + 1024);
  }
  return kept;
}

ModelRun modelRun(const Bytes& image, int32_t maxFrequency,
                  const ModelFaults& faults) {
  Walker walker(image, faults, maxFrequency);
  const int result = walker.walk();
  return {result, walker.io.bytes, walker.console, walker.io.reads,
          walker.io.writes};
}

std::vector<ModelFile> modelRewrittenFiles(const Bytes& image) {
  Walker walker(image, ModelFaults(), 0);
  walker.listing = true;
  walker.walk();
  return walker.files;
}

std::string checkOutcomes(const Bytes& before, const Bytes& after,
                          int32_t maxFrequency, bool partialWrites) {
  if (after.size() != before.size()) return "image length changed";
  const std::vector<ModelFile> files = modelRewrittenFiles(before);
  std::vector<bool> mayChange(before.size(), false);
  for (const ModelFile& f : files) {
    std::fill_n(mayChange.begin() + f.recordOffset + 10, 8, true);
    const uint64_t end = std::min<uint64_t>(f.dataOffset + f.size, before.size());
    for (uint64_t i = f.dataOffset; i < end; ++i) mayChange[i] = true;
  }
  for (uint64_t i = 0; i < before.size(); ++i) {
    if (!mayChange[i] && before[i] != after[i]) {
      return "byte " + std::to_string(i) + " changed";
    }
  }
  for (const ModelFile& f : files) {
    if (partialWrites && getLittle32(after, f.recordOffset + 10) == 0 &&
        getBig32(after, f.recordOffset + 14) == 0) {
      continue;
    }
    const std::string problem =
        fileOutcomeProblem(before, after, f, maxFrequency, partialWrites);
    if (!problem.empty()) {
      return "file at " + std::to_string(f.dataOffset) + ": " + problem;
    }
  }
  return "";
}

bool modelIsTangled(const Bytes& image) {
  Walker walker(image, ModelFaults(), 0);
  walker.listing = true;
  walker.walk();
  const std::vector<ModelFile>& files = walker.files;
  for (size_t i = 0; i < files.size(); ++i) {
    for (const ModelFile& block : walker.blocks) {
      if (overlaps(files[i].dataOffset, files[i].size, block.dataOffset,
                   block.size)) {
        return true;
      }
    }
    for (size_t j = i + 1; j < files.size(); ++j) {
      if (overlaps(files[i].dataOffset, files[i].size, files[j].dataOffset,
                   files[j].size)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace testfix
