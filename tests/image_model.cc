#include "tests/image_model.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "record/record_header.h"
#include "tests/iso_builder.h"
#include "tests/libdeflate_fixtures.h"
#include "tests/zlib_fixtures.h"
#include "util/coding.h"

namespace testfix {

namespace {

// The image with the fake file's fault rules.
struct ModelIo {
  Bytes bytes;
  ImageFaults faults;
  int reads = 0;
  int writes = 0;
  ReadLog readLog{};

  uint64_t available(uint64_t at, uint64_t n) const {
    return at >= bytes.size() ? 0 : std::min<uint64_t>(n, bytes.size() - at);
  }
  bool read(uint64_t at, uint64_t n, Bytes* out) {
    const int nth = readLog.add(at, n);
    const uint64_t got = faults.readLength(reads++, at, nth, available(at, n));
    // Nothing is there past the end: no position past it is formed.
    const uint64_t from = std::min<uint64_t>(at, bytes.size());
    out->assign(bytes.begin() + from, bytes.begin() + from + got);
    return got == n;
  }
  bool write(uint64_t at, const Bytes& data) {
    const uint64_t put = faults.writeLength(writes++, available(at, data.size()));
    if (put > 0) std::copy(data.begin(), data.begin() + put, bytes.begin() + at);
    return put == data.size();
  }
};

// The new member of a file whose kept records are `kept`.
Bytes newMember(const Bytes& kept, const Members& members) {
  if (members.chunked) return referenceChunkedMember(kept);
  if (members.level > 0) return referenceLibdeflateMember(kept, members.level);
  return referenceMember(kept);
}

struct Walker {
  Walker(const Bytes& image, const ImageFaults& faults, int32_t frequency,
         Members newMembers = Members())
      : io{image, faults}, maxFrequency(frequency), members(newMembers) {}

  ModelIo io;
  int32_t maxFrequency;
  Members members;
  std::string console;
  // When only listing: the files the run would rewrite and the directory
  // blocks it would read, nothing written.
  bool listing = false;
  std::vector<ModelFile> files;
  std::vector<ModelFile> blocks;
  // Supplementary records the run may give a primary record's length.
  std::vector<ModelFollower> followers;
  // A root block could not be written back: the trees are not followed.
  bool rootWriteFailed = false;
  // The walk-order state for files in several extents.
  bool lastContinues = false;
  std::string lastName;

  void report(const std::string& text) { console += "\n" + text; }

  // What rewrite returns for a file whose bytes cannot be read.
  static constexpr int64_t kUnread = -2;

  int64_t rewrite(const char* name, uint64_t offset, uint32_t size) {
    Bytes old;
    if (!io.read(offset, size, &old)) {
      report("ISO image read error. ISO file is bad");
      return kUnread;
    }
    const Expansion expansion = expandMembers(old.data(), old.size());
    if (!expansion.cleanPadded) {
      report(std::string("File ") + name + " uncompress error");
      if (!io.write(offset, Bytes(size, 0))) {
        report("ISO image write error. ISO file is bad");
      }
      return -1;
    }
    const Bytes kept = modelKeptRecords(expansion.payload, maxFrequency);
    Bytes member = newMember(kept, members);
    if (member.size() > size) {
      const size_t records = expansion.payload.size() / 1024;
      report(std::string("File ") + name +
             (kept.size() == records * 1024
                  ? " has nothing to drop, left unchanged"
                  : " does not fit after recompression, left unchanged"));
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

  // Whether this named record is a section of a file in several extents,
  // keeping the walk-order state up to date.
  bool section(const Bytes& block, uint32_t o, const std::string& stored) {
    const bool continues = (block[o + 25] & 0x80) != 0;
    const bool result = continues || (lastContinues && stored == lastName);
    lastContinues = continues;
    lastName = stored;
    return result;
  }

  static std::string storedName(const Bytes& block, uint32_t o,
                                uint32_t blockSize) {
    const uint32_t n = std::min<uint32_t>(block[o + 32], blockSize - o - 33);
    return std::string(block.begin() + o + 33, block.begin() + o + 33 + n);
  }

  static bool isGzName(const std::string& stored) {
    std::string name(stored.c_str());  // up to the first zero byte
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return name.find(".GZ") != std::string::npos;
  }

  static bool selfOrParent(const Bytes& block, uint32_t o) {
    return block[o + 32] == 1 && block[o + 33] <= 1;
  }

  static bool named(const Bytes& block, uint32_t o) {
    return block[o] > 34 && block[o + 32] != 0 && !selfOrParent(block, o);
  }

  void entry(Bytes& block, uint64_t blockAt, uint32_t o, uint32_t blockSize) {
    const std::string stored = storedName(block, o, blockSize);
    const uint32_t size = getLittle32(block, o + 10);
    report(std::string(stored.c_str()) + " " +
           std::to_string(static_cast<int32_t>(size)));
    const bool isSection = section(block, o, stored);
    if (!isGzName(stored) || (block[o + 25] & 2)) return;
    std::string name(stored.c_str());
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (isSection) {
      report("File " + name + " spans several extents, left unchanged");
      return;
    }
    const uint64_t offset = uint64_t{getLittle32(block, o + 2)} * blockSize;
    if (listing) {
      files.push_back({blockAt + o, offset, size});
      return;
    }
    const int64_t result = rewrite(name.c_str(), offset, size);
    if (result == kUnread) return;  // the record stays as it was
    const uint32_t stored32 = result < 0 ? 0 : static_cast<uint32_t>(result);
    storeLittle32(&block[o + 10], stored32);
    storeBig32(&block[o + 14], stored32);
  }

  struct Tree {
    uint32_t blockSize;
    uint64_t root;
    uint32_t length;
  };

  static Tree treeAt(const Bytes& descriptor) {
    return {loadLittle16(&descriptor[128]), getLittle32(descriptor, 158),
            getLittle32(descriptor, 166)};
  }

  static bool usable(const Tree& t) {
    return t.blockSize != 0 && t.blockSize <= 2048;
  }

  // The blocks of a tree's root up to one starting with 0; false when one
  // cannot be read.
  bool readTree(const Tree& t, std::vector<std::pair<uint64_t, Bytes>>* out) {
    for (uint32_t k = 0; k < t.length / t.blockSize; ++k) {
      const uint64_t at = (t.root + k) * t.blockSize;
      Bytes block;
      if (!io.read(at, t.blockSize, &block)) return false;
      if (block[0] == 0) break;
      out->push_back({at, block});
    }
    return true;
  }

  // Per extent of the primary root: how many records of a length other
  // than 0 name it, and the length to copy when they are all rewritten
  // files (one, or its hard links) that end with one length.
  struct Owner {
    int records = 0;
    bool rewritten = false;
    uint32_t length = 0;
    uint64_t recordOffset = 0;
  };
  // Where records of length 0 only name an extent (a file erased, empty
  // files beside it), they are its owners.
  struct Owners {
    Owner data;
    Owner empty;
    const Owner& owner() const { return data.records > 0 ? data : empty; }
  };

  std::map<uint32_t, Owners> owners(
      const Tree& t, const std::vector<std::pair<uint64_t, Bytes>>& root) {
    std::map<uint32_t, Owners> result;
    lastContinues = false;
    lastName.clear();
    for (const auto& [at, block] : root) {
      for (uint32_t o = 0; o + 34 < t.blockSize && block[o] != 0; o += block[o]) {
        if (selfOrParent(block, o)) continue;
        bool rewritten = false;
        if (named(block, o)) {
          const std::string stored = storedName(block, o, t.blockSize);
          rewritten = !section(block, o, stored) && isGzName(stored) &&
                      !(block[o + 25] & 2);
        }
        const uint32_t length = getLittle32(block, o + 10);
        Owners& owners = result[getLittle32(block, o + 2)];
        Owner& owner = length == 0 ? owners.empty : owners.data;
        owner.rewritten = owner.records == 0
                              ? rewritten
                              : owner.rewritten && rewritten &&
                                    owner.length == length;
        owner.length = length;
        if (owner.records == 0) owner.recordOffset = at + o;
        ++owner.records;
      }
    }
    return result;
  }

  void follow(const Tree& t, const std::map<uint32_t, Owners>& primary) {
    std::vector<std::pair<uint64_t, Bytes>> root;
    if (!readTree(t, &root)) return;  // the tree is left alone
    for (auto& [at, block] : root) {
      if (listing) blocks.push_back({at, at, t.blockSize});
      const Bytes before = block;
      for (uint32_t o = 0; o + 34 < t.blockSize && block[o] != 0; o += block[o]) {
        if (!named(block, o) || (block[o + 25] & 2)) continue;
        if (getLittle32(block, o + 10) == 0) continue;
        const auto found = primary.find(getLittle32(block, o + 2));
        if (found == primary.end()) continue;
        const Owner& owner = found->second.owner();
        if (!owner.rewritten) continue;
        // Never made to claim more than it did.  Listing, before the run,
        // any of them may follow: the file may end shorter than the record.
        if (!listing && owner.length > getLittle32(block, o + 10)) continue;
        if (listing) followers.push_back({at + o, owner.recordOffset});
        putLittle32(block, o + 10, owner.length);
        putBig32(block, o + 14, owner.length);
      }
      if (listing || block == before) continue;
      if (!io.write(at, block)) report("Write to ISO image error. ISO file is bad");
    }
  }

  void supplementaryTrees() {
    std::vector<Tree> trees;
    Tree primary{};
    for (uint32_t i = 0; i < 32; ++i) {
      Bytes descriptor;
      const uint64_t at = 32768 + uint64_t{i} * 2048;
      if (!io.read(at, 2048, &descriptor)) {
        if (i == 0) return;
        break;
      }
      if (listing) blocks.push_back({at, at, 2048});
      if (i == 0) primary = treeAt(descriptor);
      if (descriptor[0] == 255) break;
      if (descriptor[0] == 2) trees.push_back(treeAt(descriptor));
    }
    if (trees.empty() || !usable(primary)) return;
    std::vector<std::pair<uint64_t, Bytes>> root;
    if (!readTree(primary, &root)) return;
    const std::map<uint32_t, Owners> byExtent = owners(primary, root);
    for (const Tree& t : trees) {
      if (usable(t)) follow(t, byExtent);
    }
  }

  int walk() {
    const int result = walkPrimary();
    if (result == 0 && !rootWriteFailed) supplementaryTrees();
    return result;
  }

  // Before its first write a run looks for checksums over the image: the
  // 16 blocks from the descriptors on in one read, then the root's first
  // block, where an attribute would place an array of file sums.  None of
  // the images here has either; the reads are made all the same.
  void lookForChecksums() {
    Bytes head;
    io.read(32768, 16 * 2048, &head);
    if (head.size() < 2048) return;
    const uint32_t blockSize = loadLittle16(&head[128]);
    if (blockSize != 2048 || getLittle32(head, 166) < blockSize) return;
    Bytes first;
    io.read(uint64_t{getLittle32(head, 158)} * blockSize, blockSize, &first);
  }

  int walkPrimary() {
    Bytes descriptor;
    if (!io.read(32768, 2048, &descriptor)) {
      report("ISO image read error. ISO file is bad");
      return -1;
    }
    const uint32_t blockSize = loadLittle16(&descriptor[128]);
    if (blockSize == 0 || blockSize > 2048) {
      report("ISO image read error. ISO file is bad");
      return -1;
    }
    lookForChecksums();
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
        if (named(block, o)) entry(block, at, o, blockSize);
      }
      if (listing) continue;
      if (!io.write(at, block)) {
        report("Write to ISO image error. ISO file is bad");
        rootWriteFailed = true;
      }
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
                               bool lengthMayLag, const Members& members) {
  const uint64_t end = std::min<uint64_t>(f.dataOffset + f.size, after.size());
  const uint64_t from = std::min<uint64_t>(f.dataOffset, end);
  const bool untouched = std::equal(after.begin() + from, after.begin() + end,
                                    before.begin() + from);
  // A file that runs past the image's end cannot be read: it keeps its
  // bytes and its record, whatever the record says.
  const auto lengthField = before.begin() + f.recordOffset + 10;
  if (untouched && end - from < f.size &&
      std::equal(lengthField, lengthField + 8, after.begin() + f.recordOffset + 10)) {
    return "";
  }
  const uint32_t length = getLittle32(after, f.recordOffset + 10);
  if (getBig32(after, f.recordOffset + 14) != length) return "length halves differ";
  if (untouched && (length == 0 || length == f.size)) return "";
  if (allZero(after, from, end) &&
      (length == 0 || (lengthMayLag && length == f.size))) {
    return "";
  }
  if (end - from != f.size) return "a file past the image's end changed";
  const Expansion old = expandMembers(before.data() + from, end - from);
  const Bytes member =
      newMember(modelKeptRecords(old.payload, maxFrequency), members);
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
                  const ImageFaults& faults, Members members) {
  Walker walker(image, faults, maxFrequency, members);
  const int result = walker.walk();
  return {result, walker.io.bytes, walker.console, walker.io.reads,
          walker.io.writes};
}

std::vector<ModelFile> modelRewrittenFiles(const Bytes& image) {
  Walker walker(image, ImageFaults(), 0);
  walker.listing = true;
  walker.walk();
  return walker.files;
}

std::vector<ModelFollower> modelFollowers(const Bytes& image) {
  Walker walker(image, ImageFaults(), 0);
  walker.listing = true;
  walker.walk();
  return walker.followers;
}

// A supplementary record keeps its length or takes its primary record's,
// in both byte orders.
std::string followerProblem(const Bytes& before, const Bytes& after,
                            const ModelFollower& f) {
  const uint32_t length = getLittle32(after, f.recordOffset + 10);
  if (getBig32(after, f.recordOffset + 14) != length) {
    return "supplementary length halves differ";
  }
  if (length == getLittle32(before, f.recordOffset + 10)) return "";
  if (length == getLittle32(after, f.primaryRecordOffset + 10)) return "";
  return "supplementary record at " + std::to_string(f.recordOffset) +
         " has length " + std::to_string(length);
}

std::string checkOutcomes(const Bytes& before, const Bytes& after,
                          int32_t maxFrequency, bool partialWrites,
                          Members members) {
  if (after.size() != before.size()) return "image length changed";
  const std::vector<ModelFile> files = modelRewrittenFiles(before);
  const std::vector<ModelFollower> followers = modelFollowers(before);
  std::vector<bool> mayChange(before.size(), false);
  for (const ModelFollower& f : followers) {
    std::fill_n(mayChange.begin() + f.recordOffset + 10, 8, true);
  }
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
        fileOutcomeProblem(before, after, f, maxFrequency, partialWrites,
                           members);
    if (!problem.empty()) {
      return "file at " + std::to_string(f.dataOffset) + ": " + problem;
    }
  }
  for (const ModelFollower& f : followers) {
    const std::string problem = followerProblem(before, after, f);
    if (!problem.empty()) return problem;
  }
  return "";
}

bool modelIsTangled(const Bytes& image) {
  Walker walker(image, ImageFaults(), 0);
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
