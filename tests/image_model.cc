/*
 * Predicts what a run over an ISO image leaves behind, by doing the same work on a copy in memory,
 * and judges a before/after pair of images by it. The walk takes the root directory block by
 * block: each .GZ file is expanded, loses its dropped records and is compressed back into its own
 * extent, and its new length goes into its directory record. Other directory trees and the boot
 * catalog may name the same extents, so those names are collected before the first rewrite and
 * matched later by the old length. Reads and writes go through one counted layer, so their number
 * and order are part of the result. A listing walk finds the same files and names without writing,
 * and the outcome checks build on it.
 */
#include "tests/image_model.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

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
  // Zero-based numbers of the next read and write as the fault rules see them. They advance on
  // failed calls too, so an added or reordered access moves the faults that follow it.
  int reads = 0;
  int writes = 0;
  ReadLog readLog{};

  // How many of the n bytes from `at` lie in the image. With 5000 bytes, at = 4096 and n = 2048
  // this is 904; from 5000 on it is 0.
  uint64_t available(uint64_t at, uint64_t n) const {
    return at >= bytes.size() ? 0 : std::min<uint64_t>(n, bytes.size() - at);
  }
  // A short read returns false but still hands over the bytes it got, with `out` cut to that
  // length. Callers that ignore the result have to look at the size.
  bool read(uint64_t at, uint64_t n, Bytes* out) {
    const int nth = readLog.add(at, n);
    const uint64_t got = faults.readLength(reads++, at, nth, available(at, n));
    // Nothing is there past the end: no position past it is formed.
    const uint64_t from = std::min<uint64_t>(at, bytes.size());
    // Relies on the fault rules giving no more than the available length passed to them; a larger
    // one would run past the end of `bytes`.
    out->assign(bytes.begin() + from, bytes.begin() + from + got);
    return got == n;
  }
  // Overwrites in place and does not grow the image. A short write leaves its first `put` bytes
  // behind and returns false, so a failed write can still have changed the image.
  bool write(uint64_t at, const Bytes& data) {
    const uint64_t put = faults.writeLength(writes++, available(at, data.size()));
    if (put > 0) std::copy(data.begin(), data.begin() + put, bytes.begin() + at);
    return put == data.size();
  }
};

// The new member of a file whose kept records are `kept`.
Bytes newMember(const Bytes& kept, const Members& members) {
  // Chunked wins over a level: with both set, the level is not looked at.
  if (members.chunked) return referenceChunkedMember(kept);
  if (members.level > 0) return referenceLibdeflateMember(kept, members.level);
  return referenceMember(kept);
}

// One run over one image, with all its state. It holds its own copy of the bytes, so the caller's
// image stays as it was, and an object serves for a single walk: the name lists, spent counts and
// console text are not reset.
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
  // Both lists are filled in a listing walk only. An entry of `blocks` has the block's own offset
  // as record and as data offset.
  std::vector<ModelFile> files;
  std::vector<ModelFile> blocks;
  // Records of other trees the run may give a rewritten file's length.
  std::vector<ModelFollower> followers;
  // The walk-order state for files in several extents.
  bool lastContinues = false;
  // Name of the previous named record, compared byte for byte as stored, before any upper-casing.
  std::string lastName;

  // The newline goes before the text, so the console text starts with one and does not end with
  // one.
  void report(const std::string& text) { console += "\n" + text; }

  // What rewrite returns for a file it leaves as it is, record and all:
  // its bytes cannot be read, or it holds data it cannot expand.
  static constexpr int64_t kLeft = -2;

  // Returns the length for the record: the new member's, the old `size` when the file stays
  // because the member does not fit, -1 when the length must become 0, or kLeft when the record
  // must not be touched at all.
  int64_t rewrite(const char* name, uint64_t offset, uint32_t size) {
    Bytes old;
    if (!io.read(offset, size, &old)) {
      report("ISO image read error. ISO file is bad");
      return kLeft;
    }
    const Expansion expansion = expandMembers(old.data(), old.size());
    // Tested before cleanPadded: a file with data that does not expand after its members must keep
    // its bytes, while the next branch would overwrite it with zeros.
    if (expansion.dataAfter) {
      report(std::string("File ") + name + " has data after byte " +
             std::to_string(expansion.membersEnd) +
             " that does not uncompress, left unchanged");
      return kLeft;
    }
    if (!expansion.cleanPadded) {
      report(std::string("File ") + name + " uncompress error");
      // The result is -1 whether or not the zeros could be written, so the record gets length 0 in
      // both cases.
      if (!io.write(offset, Bytes(size, 0))) {
        report("ISO image write error. ISO file is bad");
      }
      return -1;
    }
    const Bytes kept = modelKeptRecords(expansion.payload, maxFrequency);
    Bytes member = newMember(kept, members);
    // A member of exactly `size` bytes still fits. The comparison of record bytes only picks the
    // message; a file with nothing to drop is still rewritten when its new member is small enough.
    if (member.size() > size) {
      report(std::string("File ") + name +
             (kept.size() == expansion.payload.size()
                  ? " has nothing to drop, left unchanged"
                  : " does not fit after recompression, left unchanged"));
      return size;
    }
    // Taken before the padding, since the record must show the member alone. With size 5000 and a
    // member of 3200 bytes, 5000 bytes are written, the last 1800 of them zeros over the old data,
    // and 3200 is returned.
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
    // Bit 0x80 of the flags says that another extent of the file follows. The last section lacks
    // it and is known by the bit on the record before it plus an equal name: for A with the bit, A
    // with the bit and A without it, all three count as sections.
    const bool continues = (block[o + 25] & 0x80) != 0;
    const bool result = continues || (lastContinues && stored == lastName);
    lastContinues = continues;
    lastName = stored;
    return result;
  }

  // The name length comes from the image, so it is cut at the block's end: in a 2048-byte block
  // with o = 2000, at most 15 bytes are taken. The subtraction needs o + 33 <= blockSize, which
  // the callers' loops ensure.
  static std::string storedName(const Bytes& block, uint32_t o,
                                uint32_t blockSize) {
    const uint32_t n = std::min<uint32_t>(block[o + 32], blockSize - o - 33);
    return std::string(block.begin() + o + 33, block.begin() + o + 33 + n);
  }

  // Looks for .GZ anywhere in the name and ignores ASCII case, so "a.gz;1" and "A.GZ.OLD" both
  // match.
  static bool isGzName(const std::string& stored) {
    std::string name(stored.c_str());  // up to the first zero byte
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return name.find(".GZ") != std::string::npos;
  }

  // ISO 9660 names a directory itself by the single byte 0 and its parent by the single byte 1.
  static bool selfOrParent(const Bytes& block, uint32_t o) {
    return block[o + 32] == 1 && block[o + 33] <= 1;
  }

  // Needs a record longer than 34 bytes, where treeNamed also takes one of exactly 34. The two
  // walks therefore differ on such records, and the limits are not interchangeable.
  static bool named(const Bytes& block, uint32_t o) {
    return block[o] > 34 && block[o + 32] != 0 && !selfOrParent(block, o);
  }

  // Handles one record of a root block. File data is written at once, but the new length is put
  // only into `block`; the caller writes that back after all entries of the block are done.
  void entry(Bytes& block, uint64_t blockAt, uint32_t o, uint32_t blockSize) {
    const std::string stored = storedName(block, o, blockSize);
    const uint32_t size = getLittle32(block, o + 10);
    report(std::string(stored.c_str()) + " " +
           std::to_string(size));
    // Has to run before the name filter, because the next record is judged by this one even if
    // this one is skipped.
    const bool isSection = section(block, o, stored);
    // Bit 2 of the flags marks a directory, which is left alone even if its name contains .GZ.
    if (!isGzName(stored) || (block[o + 25] & 2)) return;
    std::string name(stored.c_str());
    for (char& c : name) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (isSection) {
      report("File " + name + " spans several extents, left unchanged");
      return;
    }
    if (size == 0) {
      report("File " + name + " is empty, left unchanged");
      return;
    }
    // Extents are counted in logical blocks: extent 20 with 2048-byte blocks is byte 40960. The
    // widening keeps the product from wrapping at 32 bits.
    const uint64_t offset = uint64_t{getLittle32(block, o + 2)} * blockSize;
    if (listing) {
      files.push_back({blockAt + o, offset, size});
      return;
    }
    const int64_t result = rewrite(name.c_str(), offset, size);
    if (result == kLeft) return;  // the record stays as it was
    const uint32_t stored32 = result < 0 ? 0 : static_cast<uint32_t>(result);
    // Other names are matched by the length they shared with this record, so the old `size` is
    // passed along with the new one.
    followName(offset, size, stored32);
    // ISO 9660 stores the length twice, little-endian at 10 and big-endian at 14; both halves must
    // change together.
    storeLittle32(&block[o + 10], stored32);
    storeBig32(&block[o + 14], stored32);
  }

  // `root` counts blocks, `length` counts bytes.
  struct Tree {
    uint32_t blockSize;
    uint64_t root;
    uint32_t length;
  };

  // The root's directory record sits at byte 156 of a volume descriptor, so its extent is at 156 +
  // 2 and its length at 156 + 10.
  static Tree treeAt(const Bytes& descriptor) {
    return {loadLittle16(&descriptor[128]), getLittle32(descriptor, 158),
            getLittle32(descriptor, 166)};
  }

  // Trees are divided by their block size later, so a zero must be kept out here.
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

  // --- other names of the files: every record of every tree that names a
  // rewritten file's extent with the length it had before the run.

  struct Name {
    // `blockAt` and `start` are byte offsets in the image, while `o` is the record's offset inside
    // its block.
    uint64_t blockAt;
    uint32_t blockSize;
    uint32_t o;
    uint64_t start;
    // Stays the length found before the run; followName matches on it even after the name has been
    // given a new target.
    uint32_t before;
    bool boot = false;  // an El Torito entry: `before` in 512-byte sectors
    bool followed = false;
    bool written = false;
    uint32_t target = 0;
    // Filled when two root records share an extent and a length: the file is then rewritten twice,
    // and the block may still hold the first target when the second is applied.
    std::vector<uint32_t> given{};  // earlier targets
    // Guards a write: the field is replaced only if it holds the original length or one this run
    // gave it.
    bool holdsOneOfItsOwn(uint32_t now) const {
      return now == before || now == target ||
             std::find(given.begin(), given.end(), now) != given.end();
    }
  };
  std::vector<Name> names;
  // Blocks with names to update before the next root block is written, each listed once.
  std::vector<uint64_t> due;
  std::map<uint64_t, std::vector<uint32_t>> gzFiles;  // start: lengths
  std::vector<std::pair<uint64_t, uint64_t>> gzData;  // start, end
  std::vector<uint64_t> walkRecords;
  // Keyed by the record's byte offset. The size kept here is the old length that beforeRootBlock
  // puts back when a new one must wait.
  std::map<uint64_t, std::pair<uint64_t, uint32_t>> walkRecordFiles;  // start, size

  static bool isPrimaryDescriptor(const Bytes& d) {
    return d[0] == 1 && std::memcmp(&d[1], "CD001", 5) == 0;
  }

  // The root as the walk will see it: its .GZ files.
  void readRootFiles(const Tree& root) {
    // Kept apart from lastContinues and lastName, so that this early pass leaves the state of the
    // real walk at its start.
    bool continues = false;
    std::string previous;
    rootBlockSize = root.blockSize;
    rootTree = root;
    for (uint32_t k = 0; k < root.length / root.blockSize; ++k) {
      const uint64_t at = (root.root + k) * root.blockSize;
      Bytes block;
      if (!io.read(at, root.blockSize, &block) || block[0] == 0) return;
      // The bound keeps the fixed fields and the first name byte, at o + 33, inside the block. A
      // zero length byte ends the records, and also keeps the step from being 0.
      for (uint32_t o = 0; o + 34 < root.blockSize && block[o] != 0;
           o += block[o]) {
        if (!named(block, o)) continue;
        const std::string stored = storedName(block, o, root.blockSize);
        const bool more = (block[o + 25] & 0x80) != 0;
        const bool isSection = more || (continues && stored == previous);
        continues = more;
        previous = stored;
        // The same choice as in entry; if one changes, the other must follow, or names would be
        // collected for files the walk does not rewrite.
        if (isSection || !isGzName(stored) || (block[o + 25] & 2)) continue;
        const uint64_t start = uint64_t{getLittle32(block, o + 2)} * root.blockSize;
        const uint32_t size = getLittle32(block, o + 10);
        if (size == 0) continue;  // empty: never worked on
        walkRecords.push_back(at + o);
        walkRecordFiles[at + o] = {start, size};
        gzFiles[start].push_back(size);
        gzData.push_back({start, start + size});
      }
    }
  }

  // Reads a set of descriptors from `first`: the trees into `trees`;
  // returns whether its first is a primary one, with its volume space size.
  bool descriptorSet(uint32_t first, bool onlyPrimary, std::vector<Tree>* trees,
                     uint32_t* space, int64_t* catalog) {
    bool primary = false;
    for (uint32_t i = 0; i < 32; ++i) {
      Bytes d;
      // An unreadable descriptor ends the set, and the trees found before it stay in use.
      if (!io.read((uint64_t{first} + i) * 2048, 2048, &d)) return primary;
      const Tree t = treeAt(d);
      if (i == 0) {
        primary = isPrimaryDescriptor(d);
        *space = getLittle32(d, 80);
        if (onlyPrimary && !primary) return primary;
        if (usable(t)) trees->push_back(t);
        continue;
      }
      // Type 255 closes a set. Type 2 is a supplementary descriptor with a tree of its own, and
      // type 0 a boot record, of which only the first El Torito one gives the catalog.
      if (d[0] == 255) return primary;
      if (d[0] == 2) {
        if (usable(t)) trees->push_back(t);
      } else if (catalog != nullptr && *catalog < 0 && d[0] == 0 &&
                 std::memcmp(&d[1], "CD001", 5) == 0 &&
                 std::memcmp(&d[7], "EL TORITO ", 10) == 0) {
        *catalog = getLittle32(d, 71);
      }
    }
    return primary;
  }

  // Half-open ranges: a block that starts right where a file's data ends is not inside it.
  bool insideGzData(uint64_t at, uint32_t n) const {
    for (const auto& [start, end] : gzData) {
      if (at < end && start < at + n) return true;
    }
    return false;
  }

  // Two names are of one block only where they agree on its start, size
  // and kind; in the root's extent only whole root blocks hold names.
  bool fits(const Name& name) const {
    for (const Name& other : names) {
      if (other.blockAt == name.blockAt &&
          (other.boot != name.boot || other.blockSize != name.blockSize)) {
        return false;
      }
    }
    // Counts whole blocks only. A root at block 20 with 2048-byte blocks and length 5000 covers
    // bytes 40960 to 45056, and the last 904 bytes of its length are ignored.
    const uint64_t rootStart = rootTree.root * rootTree.blockSize;
    const uint64_t rootEnd =
        rootStart + uint64_t{rootTree.length / rootTree.blockSize} * rootTree.blockSize;
    if (name.blockAt >= rootEnd || name.blockAt + name.blockSize <= rootStart) {
      return true;
    }
    return !name.boot && name.blockSize == rootTree.blockSize &&
           rootIndexOf(name.blockAt) != ~uint32_t{0};
  }

  // Refuses names of empty files and blocks that overlap a .GZ file's data, since rewriting that
  // file would replace the record itself. The number of names is bounded too; past the bound
  // further ones are dropped.
  void addName(const Name& name) {
    if (name.before == 0 || insideGzData(name.blockAt, name.blockSize) ||
        !fits(name) || names.size() >= (1u << 18)) {
      return;
    }
    names.push_back(name);
  }

  // Spent by the trees read so far, all together.
  uint64_t spentRecords = 0;
  // These counts run on across trees, so many small trees reach the bounds just as one large tree
  // does.
  uint64_t spentBlocks = 0;
  uint32_t spentDirectories = 0;

  static bool treeNamed(const Bytes& block, uint32_t o) {
    return block[o] >= 34 && block[o + 32] != 0 && !selfOrParent(block, o);
  }

  // One tree, breadth first, each directory once; left whole past a bound.
  void readWholeTree(const Tree& t, std::set<uint64_t>* visited) {
    struct Dir {
      uint64_t start;
      uint32_t blocks;
      uint32_t depth;
    };
    std::vector<Dir> dirs;
    // Held back until the whole tree is read: a return at one of the bounds then adds no name of
    // this tree, instead of a part of them.
    std::vector<Name> found;
    const uint64_t rootStart = t.root * t.blockSize;
    // `visited` is shared by all trees, so a root that two descriptors point to is read once.
    if (!visited->insert(rootStart).second) return;
    if (++spentDirectories > (1u << 16)) return;
    dirs.push_back({rootStart, t.length / t.blockSize, 0});
    for (size_t d = 0; d < dirs.size(); ++d) {
      // A copy, because the push_back below can move the vector's elements while this directory is
      // still in use.
      Dir dir = dirs[d];
      // Cuts a claimed length down to what the image can hold, plus one block so that the failing
      // read still happens. In a 100-block image, a directory at block 98 gets at most 3: blocks
      // 98 and 99, and one past the end.
      const uint64_t held = dir.start >= io.bytes.size()
                                ? 1
                                : (io.bytes.size() - dir.start) / t.blockSize + 1;
      if (held < dir.blocks) dir.blocks = static_cast<uint32_t>(held);
      spentBlocks += dir.blocks;
      if (spentBlocks > (uint64_t{1} << 18)) return;
      for (uint32_t k = 0; k < dir.blocks; ++k) {
        const uint64_t at = dir.start + uint64_t{k} * t.blockSize;
        Bytes block;
        // Ends this directory only; names already found in it stay, and the other directories are
        // still read.
        if (!io.read(at, t.blockSize, &block)) break;
        // A block starting with 0 is merely empty here and the next one is read, whereas the root
        // walk ends at such a block.
        for (uint32_t o = 0; o + 34 < t.blockSize && block[o] != 0;
             o += block[o]) {
          if (!treeNamed(block, o)) continue;
          if (++spentRecords > (uint64_t{1} << 22)) return;
          const uint64_t start = uint64_t{getLittle32(block, o + 2)} * t.blockSize;
          const uint32_t length = getLittle32(block, o + 10);
          if (block[o + 25] & 2) {
            // A directory already seen is skipped, which also stops trees that point back into
            // themselves.
            if (!visited->insert(start).second) continue;
            if (dir.depth + 1 > 255 || ++spentDirectories > (1u << 16)) return;
            // Rounds up, so 5000 bytes with 2048-byte blocks make 3 blocks. The root's own count
            // above rounds down.
            dirs.push_back({start, length / t.blockSize + (length % t.blockSize != 0),
                            dir.depth + 1});
            continue;
          }
          // Only the start is compared here; whether the length matches as well is decided in
          // followName and listFollowers.
          if (gzFiles.count(start) == 0) continue;
          found.push_back({at, t.blockSize, o, start, length});
        }
      }
    }
    for (const Name& name : found) {
      // The walk updates these records itself through entry, so they must not also be followed as
      // other names.
      if (std::find(walkRecords.begin(), walkRecords.end(),
                    name.blockAt + name.o) != walkRecords.end()) {
        continue;
      }
      addName(name);
    }
  }

  void readBootCatalog(uint32_t sector) {
    Bytes c;
    const uint64_t at = uint64_t{sector} * 2048;
    // A catalog starts with header id 1 and has the key bytes 0x55 0xAA at the end of its first 32
    // bytes; anything else is not read as one.
    if (!io.read(at, 2048, &c) || c[0] != 1 || c[30] != 0x55 || c[31] != 0xAA) {
      return;
    }
    // The default entry is at 32 and section headers start at 64. A header there with count 2 has
    // its entries at 96 and 128, and the next header is looked for at 160.
    std::vector<uint32_t> entries = {32};
    for (uint32_t o = 64; o + 32 <= 2048;) {
      const uint8_t header = c[o];
      // 0x90 means that more headers follow, 0x91 marks the last one.
      if (header != 0x90 && header != 0x91) break;
      uint32_t count = c[o + 2] | c[o + 3] << 8;
      for (o += 32; count > 0 && o + 32 <= 2048; o += 32) {
        // An extension record takes up 32 bytes but is not part of the header's count.
        if (c[o] == 0x44) continue;
        entries.push_back(o);
        --count;
      }
      if (header == 0x91) break;
    }
    for (uint32_t o : entries) {
      // 0x88 marks a bootable entry and 0 one that is not bootable; both name an extent and a
      // length.
      if (c[o] != 0x88 && c[o] != 0) continue;
      const uint64_t start = uint64_t{getLittle32(c, o + 8)} * 2048;
      if (gzFiles.count(start) == 0) continue;
      Name name{at, 2048, o, start, uint32_t{c[o + 6]} | uint32_t{c[o + 7]} << 8};
      name.boot = true;
      addName(name);
    }
  }

  // Only whether a UDF volume is recognised is read: the images here are
  // too short to hold one (its anchor is at byte 524288).
  void lookForUdf() {
    bool extended = false;
    bool nsr = false;
    for (uint32_t i = 0; i < 64; ++i) {
      Bytes id;
      // The five-letter identifier follows the type byte, hence the + 1. Each of these small reads
      // counts as one for the fault rules.
      if (!io.read((16 + uint64_t{i}) * 2048 + 1, 5, &id)) return;
      const std::string s(id.begin(), id.end());
      if (s == "BEA01") {
        extended = true;
      } else if (s == "NSR02" || s == "NSR03") {
        nsr = nsr || extended;
      } else if (s == "TEA01") {
        if (extended && nsr) {
          Bytes anchor;
          // Made for its place in the sequence of reads; neither its result nor its bytes are
          // used.
          io.read(256 * 2048, 2048, &anchor);
          return;
        }
        extended = false;
      } else if (s != "CD001" && s != "BOOT2" && s != "CDW02") {
        return;
      }
    }
  }

  void listFollowers() {
    for (const Name& name : names) {
      for (const uint32_t size : gzFiles[name.start]) {
        // Boot names compare in sectors: a file of 5000 bytes matches an entry with 10. The first
        // match ends the search, so a name is listed at most once.
        if (name.before != lengthIn(name, size)) continue;
        followers.push_back({name.blockAt + name.o, name.boot,
                             {0, name.start, size}});
        break;
      }
    }
  }

  void readNames(const Tree& root) {
    readRootFiles(root);
    // Without a .GZ file to rewrite there is nothing to follow, and none of the reads below take
    // place.
    if (gzFiles.empty()) return;
    std::vector<Tree> trees;
    uint32_t space = 0;
    int64_t catalog = -1;
    if (descriptorSet(16, false, &trees, &space, &catalog)) {
      uint64_t start = 32;
      for (uint32_t n = 1; n <= 64; ++n) {
        // A set with volume size 0 ends the search as well, since the rounding below would give
        // the same start again.
        if (!descriptorSet(static_cast<uint32_t>(start + 16), true, &trees,
                           &space, nullptr) ||
            space == 0) {
          break;
        }
        // Goes past the volume just read and up to a multiple of 32: start 32 with 100 blocks
        // gives 160, so the next set is looked for at sector 176.
        start = (start + space + 31) / 32 * 32;
        if (start + 16 + 32 >= (uint64_t{1} << 32)) break;
      }
    }
    std::set<uint64_t> visited;
    for (const Tree& t : trees) readWholeTree(t, &visited);
    if (catalog >= 0) readBootCatalog(static_cast<uint32_t>(catalog));
    lookForUdf();
  }

  // The value a name would show for a file of `bytes`. Boot entries round up to 512-byte sectors,
  // so 1300 bytes are 3, and they have 16 bits for it: above 65535 sectors the result is all ones,
  // meaning that it cannot be stored.
  static uint64_t lengthIn(const Name& name, uint32_t bytes) {
    if (!name.boot) return bytes;
    const uint64_t sectors = (uint64_t{bytes} + 511) / 512;
    return sectors > 0xFFFF ? ~uint64_t{0} : sectors;
  }

  // Only notes the new length in memory and marks the blocks as due; beforeRootBlock and
  // flushNames do the writing. A boot name can end up with its old value, as 5000 and 4900 bytes
  // are both 10 sectors, and its block is then not written for it.
  void followName(uint64_t start, uint32_t before, uint32_t after) {
    if (before == after) return;
    for (Name& name : names) {
      if (name.start != start || name.before != lengthIn(name, before) ||
          lengthIn(name, after) == ~uint64_t{0}) {
        continue;
      }
      if (name.followed) name.given.push_back(name.target);
      name.followed = true;
      name.written = false;
      name.target = static_cast<uint32_t>(lengthIn(name, after));
      if (std::find(due.begin(), due.end(), name.blockAt) == due.end()) {
        due.push_back(name.blockAt);
      }
    }
  }

  // Looks at the block again before changing it: the record must still name the same extent and
  // hold a length known for this name. Otherwise the block stays as it is and the result is false.
  bool applyName(const Name& name, Bytes& block) const {
    const uint32_t o = name.o;
    if (name.boot) {
      const uint32_t now = block[o + 6] | block[o + 7] << 8;
      if (uint64_t{getLittle32(block, o + 8)} * 2048 != name.start ||
          !name.holdsOneOfItsOwn(now)) {
        return false;
      }
      block[o + 6] = static_cast<uint8_t>(name.target);
      block[o + 7] = static_cast<uint8_t>(name.target >> 8);
      return true;
    }
    if (o + 34 > name.blockSize || block[o] < 34 ||
        uint64_t{getLittle32(block, o + 2)} * name.blockSize != name.start) {
      return false;
    }
    const uint32_t now = getLittle32(block, o + 10);
    if (!name.holdsOneOfItsOwn(now)) return false;
    storeLittle32(&block[o + 10], name.target);
    storeBig32(&block[o + 14], name.target);
    return true;
  }

  // The root blocks in walk order, and what waits for them: blocks of
  // names in a root block still to come, and root records written with
  // their old lengths until then.
  Tree rootTree{};
  uint32_t rootBlockSize = 0;
  // All ones for anything but the exact start of a whole root block. With the root at block 20 and
  // 2048-byte blocks, byte 43008 is index 1, while 43520 has no index.
  uint32_t rootIndexOf(uint64_t at) const {
    const uint64_t start = rootTree.root * rootTree.blockSize;
    if (rootTree.blockSize == 0 || at < start ||
        (at - start) % rootTree.blockSize != 0 ||
        (at - start) / rootTree.blockSize >= rootTree.length / rootTree.blockSize) {
      return ~uint32_t{0};
    }
    return static_cast<uint32_t>((at - start) / rootTree.blockSize);
  }
  // Root blocks that hold names and have not been reached yet; they are left to be updated when
  // the walk writes them.
  std::vector<uint64_t> laterDue;
  // A root record written with its old length for now. `length` is the new one, and `waitFor`
  // holds the indexes of the root blocks that must be written first.
  struct Owed {
    uint64_t block;
    uint64_t record;
    uint32_t length;
    std::vector<uint32_t> waitFor;
  };
  std::set<uint32_t> failedRootBlocks;
  std::vector<Owed> owed;
  // Last written contents of root blocks with owed records, so that settling can patch and write
  // them without another read.
  std::map<uint64_t, Bytes> rootCopies;

  // Whether the block of names at `at` landed (or had nothing to write).
  bool writeNameBlock(uint64_t at, uint64_t rootAt) {
    // Stands for the whole block, as fits keeps names of one block alike in size and kind. `at`
    // must come from a name, as the entries of `due` and `laterDue` do; otherwise this stays null.
    const Name* first = nullptr;
    for (const Name& n : names) {
      if (n.blockAt == at) {
        first = &n;
        break;
      }
    }
    // These names lie in the root block about to be written. beforeRootBlock puts them into its
    // own buffer, and a separate write would be overwritten by that one.
    if (at == rootAt && !first->boot) return true;
    Bytes block;
    // An unreadable block counts as having nothing to write; only a failed write makes the caller
    // hold lengths back.
    if (!io.read(at, first->blockSize, &block)) return true;
    const Bytes before = block;
    for (Name& n : names) {
      if (n.blockAt != at) continue;
      if (n.followed) applyName(n, block);
      n.written = n.followed;
    }
    // An unchanged block causes no write, so the write count stays the same as without it.
    if (block == before) return true;
    const auto copy = rootCopies.find(at);
    // The kept copy must change along with the block, or a later settleOwed would write the old
    // lengths over these names again.
    if (copy != rootCopies.end()) {
      for (const Name& n : names) {
        if (n.blockAt == at && n.followed) applyName(n, copy->second);
      }
    }
    if (io.write(at, block)) return true;
    report("Write to ISO image error. ISO file is bad");
    return false;
  }

  // Settles records whose awaited root blocks all have an index below `before`, meaning the walk
  // has passed them. A record in block 0 that waits for block 2 stays owed at 1 and 2 and is
  // settled at 3.
  void settleOwed(uint32_t before) {
    std::vector<Owed> waiting;
    std::vector<uint64_t> blocks;
    for (const Owed& o : owed) {
      if (std::any_of(o.waitFor.begin(), o.waitFor.end(),
                      [&](uint32_t k) { return k >= before; })) {
        waiting.push_back(o);
        continue;
      }
      // An awaited block that could not be written still shows the old length, so the record is
      // dropped from the list and keeps its old length too.
      if (std::any_of(o.waitFor.begin(), o.waitFor.end(),
                      [&](uint32_t k) { return failedRootBlocks.count(k) > 0; })) {
        continue;
      }
      Bytes& block = rootCopies[o.block];
      storeLittle32(&block[o.record - o.block + 10], o.length);
      storeBig32(&block[o.record - o.block + 14], o.length);
      // Several records of one block are patched first and then go out in a single write.
      if (std::find(blocks.begin(), blocks.end(), o.block) == blocks.end()) {
        blocks.push_back(o.block);
      }
    }
    owed = waiting;
    for (const uint64_t at : blocks) {
      if (!io.write(at, rootCopies[at])) {
        report("Write to ISO image error. ISO file is bad");
      }
    }
  }

  // Before the root block at `rootAt`, the `index`-th, is written back
  // from `rootBlock`.  Where a block of names could not be written, the
  // files named there keep their old lengths in the root block.
  void beforeRootBlock(uint64_t rootAt, uint32_t index, Bytes* rootBlock) {
    // Comes first: the blocks before this one have been written or have failed by now, so records
    // waiting for them can be settled.
    settleOwed(index);
    std::set<uint64_t> unwritten;
    std::map<uint64_t, std::vector<uint32_t>> waitFor;
    for (const uint64_t at : due) {
      const uint32_t later = rootIndexOf(at);
      // A name in a root block still to come cannot be written yet. Its file's record in the
      // current block must then wait for that block's index.
      if (later != ~uint32_t{0} && later > index) {
        if (std::find(laterDue.begin(), laterDue.end(), at) == laterDue.end()) {
          laterDue.push_back(at);
        }
        for (const Name& n : names) {
          if (n.blockAt != at || !n.followed || n.written) continue;
          std::vector<uint32_t>& wait = waitFor[n.start];
          if (std::find(wait.begin(), wait.end(), later) == wait.end()) {
            wait.push_back(later);
          }
        }
        continue;
      }
      if (writeNameBlock(at, rootAt)) continue;
      for (const Name& n : names) {
        if (n.blockAt == at && n.followed) unwritten.insert(n.start);
      }
    }
    due.clear();
    // entry has already put the new lengths into the buffer. Here the old ones go back for files
    // that have a name not yet written or failed to write.
    for (const auto& [record, file] : walkRecordFiles) {
      if (record < rootAt || record >= rootAt + rootBlock->size()) continue;
      const auto wait = waitFor.find(file.first);
      if (unwritten.count(file.first) == 0 && wait == waitFor.end()) continue;
      const uint64_t r = record - rootAt;
      const uint32_t now = getLittle32(*rootBlock, r + 10);
      storeLittle32(&(*rootBlock)[r + 10], file.second);
      storeBig32(&(*rootBlock)[r + 14], file.second);
      // After a failed write the old length stays for good; a file that merely waits is noted with
      // its new length.
      if (unwritten.count(file.first) == 0) {
        owed.push_back({rootAt, record, now, wait->second});
      }
    }
    // Reached now, so it no longer waits: the loop below puts its names into the buffer that is
    // about to be written.
    laterDue.erase(std::remove(laterDue.begin(), laterDue.end(), rootAt),
                   laterDue.end());
    for (Name& n : names) {
      if (n.blockAt == rootAt && n.followed && !n.boot) {
        applyName(n, *rootBlock);
        n.written = true;
      }
    }
    // Taken last, once old lengths and names are both in the buffer, so that the copy equals what
    // the caller writes.
    for (const Owed& o : owed) {
      if (o.block == rootAt) {
        rootCopies[rootAt] = *rootBlock;
        break;
      }
    }
  }

  // After the walk: what still waits.
  void flushNames() {
    // There is no current root block any more; all ones matches no offset, so no block is passed
    // over as the one being written.
    for (const uint64_t at : due) writeNameBlock(at, ~uint64_t{0});
    due.clear();
    for (const uint64_t at : laterDue) {
      // Failures must be recorded before the last settleOwed, which drops the records that waited
      // for these blocks.
      if (!writeNameBlock(at, ~uint64_t{0})) failedRootBlocks.insert(rootIndexOf(at));
    }
    laterDue.clear();
    settleOwed(~uint32_t{0});
  }

  // Names are flushed even when the walk ended with an error, because files rewritten before it
  // already have new lengths to pass on.
  int walk() {
    const int result = walkPrimary();
    if (!listing) flushNames();
    return result;
  }

  // Before its first write a run looks for checksums over the image: the
  // 16 blocks from the descriptors on in one read, then the root's first
  // block, where an attribute would place an array of file sums.  None of
  // the images here has either; the reads are made all the same.
  void lookForChecksums() {
    Bytes head;
    io.read(32768, 16 * 2048, &head);
    // The result of the read is ignored on purpose: an image shorter than 16 blocks still gives
    // its first bytes, and one whole descriptor is enough to go on.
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
    const bool primary =
        descriptor[0] == 1 && std::memcmp(&descriptor[1], "CD001", 5) == 0;
    if (!primary || blockSize == 0 || blockSize > 2048) {
      report("ISO image read error. ISO file is bad");
      return -1;
    }
    lookForChecksums();
    const uint64_t root = getLittle32(descriptor, 158);
    const uint32_t count = getLittle32(descriptor, 166) / blockSize;
    // Has to precede the first entry call: names are recognised by the length before the run, and
    // rewriting would change the bytes they are read from. It also follows the checksum reads,
    // since faults go by read number.
    readNames({blockSize, root, getLittle32(descriptor, 166)});
    if (listing) listFollowers();
    for (uint32_t k = 0; k < count; ++k) {
      const uint64_t at = (root + k) * blockSize;
      Bytes block;
      if (!io.read(at, blockSize, &block)) {
        report("ISO image read error. ISO file is bad");
        return -1;
      }
      if (listing) blocks.push_back({at, at, blockSize});
      // A block starting with 0 ends the walk as a success and is not written back.
      if (block[0] == 0) return 0;
      for (uint32_t o = 0; o + 34 < blockSize && block[o] != 0; o += block[o]) {
        if (named(block, o)) entry(block, at, o, blockSize);
      }
      if (listing) continue;
      // Between the last entry and the write: it settles the other names first and may put old
      // lengths back into this block.
      beforeRootBlock(at, rootIndexOf(at), &block);
      if (!io.write(at, block)) {
        report("Write to ISO image error. ISO file is bad");
        // The walk goes on to the next block, but records owed until this one is written must
        // learn that it failed.
        failedRootBlocks.insert(rootIndexOf(at));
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
  // Clips the file to the image, so a file that starts past the end becomes an empty range and not
  // one out of bounds.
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
  // Unchanged data goes with the full length, or with 0 when the file was to be erased and nothing
  // of that write arrived.
  if (untouched && (length == 0 || length == f.size)) return "";
  // Erased files: zeros over the whole extent with length 0, or still the old length if the
  // directory write may have failed.
  if (allZero(after, from, end) &&
      (length == 0 || (lengthMayLag && length == f.size))) {
    return "";
  }
  if (end - from != f.size) return "a file past the image's end changed";
  // Works out the expected member anew from the old bytes; the new data must equal it byte for
  // byte, with zeros up to the extent's end.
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

// An empty range overlaps nothing, and ranges that only touch, such as 0 to 2048 and 2048 to 4096,
// do not overlap.
bool overlaps(uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
  return aLength > 0 && bLength > 0 && a < b + bLength && b < a + aLength;
}

}  // namespace

// Goes through the payload in steps of 1024 bytes: 2500 bytes make two records and a tail of 452.
Bytes modelKeptRecords(const Bytes& payload, int32_t maxFrequency) {
  Bytes kept;
  RecordHeaderInfo info;
  for (size_t at = 0; at + 1024 <= payload.size(); at += 1024) {
    const uint8_t* record = payload.data() + at;
    // A record whose header does not decode is kept. Otherwise its rate, 1 / interval, must exceed
    // the limit to be dropped: with a limit of 50, interval 0.01 (100) goes and 0.05 (20) stays.
    const bool dropped =
        decodeRecordHeader(nullptr, &info, record) == 0 &&
        static_cast<double>(maxFrequency) <
            1.0 / static_cast<double>(info.sampleInterval);
    if (!dropped) kept.insert(kept.end(), record, record + 1024);
  }
  // A partial record at the end stays, after the kept ones.
  kept.insert(kept.end(), payload.end() - payload.size() % 1024,
              payload.end());
  return kept;
}

// Console text, final bytes and access counts all come from one walk, so they describe the same
// sequence of events under the given faults.
ModelRun modelRun(const Bytes& image, int32_t maxFrequency,
                  const ImageFaults& faults, Members members) {
  Walker walker(image, faults, maxFrequency, members);
  const int result = walker.walk();
  return {result, walker.io.bytes, walker.console, walker.io.reads,
          walker.io.writes};
}

// The frequency 0 has no effect, since a listing walk stops short of rewriting. The files come in
// walk order, without empty ones and those in several extents.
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

// A record of another tree keeps its length, or takes the one its file
// ends with (0 when erased), in both byte orders; a boot entry likewise in
// 512-byte sectors.
std::string followerProblem(const Bytes& before, const Bytes& after,
                            const ModelFollower& f, int32_t maxFrequency,
                            const Members& members) {
  // Boot entries hold a 16-bit sector count at 6, directory records the length in both byte orders
  // at 10, eight bytes in all.
  const uint64_t field = f.recordOffset + (f.boot ? 6 : 10);
  const uint64_t width = f.boot ? 2 : 8;
  if (std::equal(before.begin() + field, before.begin() + field + width,
                 after.begin() + field)) {
    return "";
  }
  uint32_t now = 0;
  uint32_t old = 0;
  if (f.boot) {
    now = after[f.recordOffset + 6] | after[f.recordOffset + 7] << 8;
    old = before[f.recordOffset + 6] | before[f.recordOffset + 7] << 8;
  } else {
    now = getLittle32(after, f.recordOffset + 10);
    old = getLittle32(before, f.recordOffset + 10);
    if (getBig32(after, f.recordOffset + 14) != now) {
      return "a follower's length halves differ";
    }
  }
  // An equal value can get here when only the big-endian half was different before.
  if (now == old || now == 0) return "";
  const ModelFile& file = f.file;
  // A file that runs past the image's end cannot be read and so has no new length; any other value
  // in its follower is then a problem.
  if (file.dataOffset + file.size <= before.size()) {
    const Expansion expansion =
        expandMembers(before.data() + file.dataOffset, file.size);
    const uint64_t member =
        newMember(modelKeptRecords(expansion.payload, maxFrequency), members)
            .size();
    const uint64_t shown = f.boot ? (member + 511) / 512 : member;
    if (now == shown) return "";
  }
  return "follower at " + std::to_string(f.recordOffset) + " has length " +
         std::to_string(now);
}

// Returns the first problem found, or "" for none. Both lists come from `before`, because
// afterwards the lengths that tie names to files may have changed.
std::string checkOutcomes(const Bytes& before, const Bytes& after,
                          int32_t maxFrequency, bool partialWrites,
                          Members members) {
  if (after.size() != before.size()) return "image length changed";
  const std::vector<ModelFile> files = modelRewrittenFiles(before);
  const std::vector<ModelFollower> followers = modelFollowers(before);
  // One flag per byte: length fields and file data may differ, and everything else must be
  // identical.
  std::vector<bool> mayChange(before.size(), false);
  for (const ModelFollower& f : followers) {
    if (f.boot) {
      std::fill_n(mayChange.begin() + f.recordOffset + 6, 2, true);
    } else {
      std::fill_n(mayChange.begin() + f.recordOffset + 10, 8, true);
    }
  }
  for (const ModelFile& f : files) {
    std::fill_n(mayChange.begin() + f.recordOffset + 10, 8, true);
    // The record's size may reach past the image, so the range is clipped before the flags are
    // set.
    const uint64_t end = std::min<uint64_t>(f.dataOffset + f.size, before.size());
    for (uint64_t i = f.dataOffset; i < end; ++i) mayChange[i] = true;
  }
  for (uint64_t i = 0; i < before.size(); ++i) {
    if (!mayChange[i] && before[i] != after[i]) {
      return "byte " + std::to_string(i) + " changed";
    }
  }
  for (const ModelFile& f : files) {
    // With partial writes a failed rewrite can leave any mix of old and new data under length 0,
    // so the contents are not compared.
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
    const std::string problem =
        followerProblem(before, after, f, maxFrequency, members);
    if (!problem.empty()) return problem;
  }
  return "";
}

// True when two files share bytes or a file covers a root block the walk reads; rewriting one then
// changes what is read later. Two records with the same extent count as well.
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
