#include "image/checksums.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "image/directory_record.h"
#include "image/iso_format.h"
#include "image/primary_extents.h"
#include "image/root_directory.h"

namespace {

constexpr uint32_t kPiece = kImplantedPieceSize;
constexpr uint32_t kBlocksPerPiece = kPiece / kChecksumBlockSize;
// A session's superblock tag follows its volume descriptors within its
// first 32 blocks; the next session starts at a multiple of 32.
constexpr uint32_t kSessionAlign = 32;
constexpr uint32_t kMaxSessions = 64;

bool isRemade(ChecksumState state) { return state != ChecksumState::kFailed; }

// --- Finding the tags ---

bool readBlock(ImageFile& image, uint32_t block, uint8_t* data) {
  const uint64_t at = uint64_t{block} * kChecksumBlockSize;
  return image.readAt(at, data, kChecksumBlockSize) == kChecksumBlockSize;
}

// The tag at `block` when it is of `kind` and says it is there.
bool tagAt(ImageFile& image, uint32_t block, TagKind kind, ChecksumTag* tag,
           ChecksumCheck* check) {
  uint8_t data[kChecksumBlockSize];
  if (!readBlock(image, block, data)) return false;
  const TagParse parse = parseChecksumTag(data, tag);
  if (parse == TagParse::kTag && tag->kind == kind && tag->pos == block &&
      tag->rangeStart + tag->rangeSize == block) {
    check->tags.push_back({*tag, ChecksumState::kFailed, ""});
    return true;
  }
  if (parse != TagParse::kNone) {
    check->damaged.push_back(std::string(tagName(kind)) + " at block " +
                             std::to_string(block));
  }
  return false;
}

// The 16 blocks from a session's volume descriptors on, where its
// superblock tag would be, read in one piece: every run reads the first
// session's, so an image without tags costs one read for them.  Holds
// what could be read.
std::vector<uint8_t> readSessionHead(ImageFile& image, uint32_t sessionStart) {
  std::vector<uint8_t> head(16 * kChecksumBlockSize);
  head.resize(image.readAt(uint64_t{sessionStart + 16} * kChecksumBlockSize,
                           head.data(), head.size()));
  return head;
}

// The first tag in `head`, the blocks from `sessionStart` + 16 on; kNone
// when there is none.
TagParse superblockTag(const std::vector<uint8_t>& head, uint32_t sessionStart,
                       ChecksumTag* tag, uint32_t* block) {
  for (uint32_t i = 0; (i + 1) * kChecksumBlockSize <= head.size(); ++i) {
    const TagParse parse =
        parseChecksumTag(head.data() + i * kChecksumBlockSize, tag);
    if (parse != TagParse::kNone) {
      *block = sessionStart + 16 + i;
      return parse;
    }
  }
  return TagParse::kNone;
}

// One session's superblock, tree and session tags; the session tag's
// block, or 0 when the chain breaks.
uint32_t findSessionTags(ImageFile& image, const std::vector<uint8_t>& head,
                         uint32_t sessionStart, ChecksumCheck* check) {
  ChecksumTag tag;
  uint32_t block = 0;
  const TagParse parse = superblockTag(head, sessionStart, &tag, &block);
  if (parse == TagParse::kNone) return 0;
  if (!tagAt(image, block, TagKind::kSuperblock, &tag, check)) return 0;
  if (!tagAt(image, tag.next, TagKind::kTree, &tag, check)) return 0;
  const uint32_t sessionTag = tag.next;
  if (!tagAt(image, sessionTag, TagKind::kSession, &tag, check)) return 0;
  return sessionTag;
}

// `head`: the first session's (readSessionHead).
void findTags(ImageFile& image, const std::vector<uint8_t>& head,
              ChecksumCheck* check) {
  ChecksumTag first;
  uint32_t block = 0;
  if (superblockTag(head, 0, &first, &block) == TagParse::kNone) return;
  if (first.kind != TagKind::kRelocatedSuperblock) {
    findSessionTags(image, head, 0, check);
    return;
  }
  if (!tagAt(image, block, TagKind::kRelocatedSuperblock, &first, check)) {
    return;
  }
  // Sessions follow one another from block 32 up to the one the relocated
  // superblock names.
  uint32_t start = kSessionAlign;
  for (uint32_t n = 0; n < kMaxSessions && start <= first.next; ++n) {
    const uint32_t end =
        findSessionTags(image, readSessionHead(image, start), start, check);
    if (end == 0) break;
    start = (end + kSessionAlign) / kSessionAlign * kSessionAlign;
  }
}

// --- The root's files and the array ---

struct RootFile {
  uint32_t extent;
  uint32_t length;
  uint32_t index;  // into the array
  bool rewritten;  // a .GZ file a run works on
};

struct RootSums {
  bool hasArea = false;
  ChecksumArea area{};
  std::vector<RootFile> files;
};

void collectRootFiles(ImageFile& image, const RootDirectory& root,
                      uint32_t skip, RootSums* sums) {
  ExtentSections sections;
  forEachTreeBlock(image, root, [&](uint8_t* block, uint64_t) {
    forEachRecord(block, root.blockSize, [&](uint8_t* record,
                                             uint32_t offset) {
      if (!isNamedEntry(record)) return;
      const std::string id = recordIdentifier(record, offset, root.blockSize);
      const bool section = sections.isSection(record, id);
      std::vector<uint8_t> value;
      uint32_t index = 0;
      if (!findAttribute(systemUseEntries(image, record,
                                          root.blockSize - offset, skip),
                         "isofs.cx", &value) ||
          !parseChecksumIndex(value, &index)) {
        return;
      }
      sums->files.push_back({recordExtent(record), recordDataLength(record),
                             index, isFileToRewrite(record, id) && !section});
    });
  });
}

// The array and the root's files, as the descriptor at sector 16 (the
// first of `head`) places them; the walk reads the same descriptor.
RootSums findRootSums(ImageFile& image, const std::vector<uint8_t>& head) {
  RootSums sums;
  if (head.size() < kDescriptorSize) return sums;
  const RootDirectory root = rootDirectoryOf(head.data());
  if (root.blockCount == 0 || root.blockSize != kChecksumBlockSize) return sums;
  std::vector<uint8_t> first(root.blockSize);
  if (readDirectoryBlock(image, root, 0, first.data()) != BlockRead::kEntries) {
    return sums;
  }
  const std::vector<uint8_t> own =
      systemUseEntries(image, first.data(), root.blockSize, 0);
  std::vector<uint8_t> value;
  if (!findAttribute(own, "isofs.ca", &value) ||
      !parseChecksumArea(value, &sums.area)) {
    return sums;
  }
  sums.hasArea = true;
  collectRootFiles(image, root, susSkipLength(own), &sums);
  return sums;
}

bool readArray(ImageFile& image, const ChecksumArea& area,
               std::vector<uint8_t>* items) {
  const uint64_t bytes = uint64_t{area.count} * area.size;
  // A count no image could hold is no array: it must not cost the memory.
  const uint64_t imageLength = image.length();
  if (imageLength == ImageFile::kUnknownLength
          ? bytes > (uint64_t{1} << 30)
          : bytes > imageLength) {
    return false;
  }
  items->resize(bytes);
  const uint64_t at = uint64_t{area.end} * kChecksumBlockSize;
  return image.readAt(at, items->data(), items->size()) == items->size();
}

Md5Digest itemAt(const std::vector<uint8_t>& items, uint32_t i) {
  Md5Digest d;
  std::copy_n(items.begin() + uint64_t{i} * 16, 16, d.begin());
  return d;
}

void putItem(std::vector<uint8_t>* items, uint32_t i, const Md5Digest& d) {
  std::copy(d.begin(), d.end(), items->begin() + uint64_t{i} * 16);
}

// The array's own sum: its last item covers all items before it.
Md5Digest ownSum(const std::vector<uint8_t>& items, uint32_t count) {
  return md5Of(items.data(), uint64_t{count - 1} * 16);
}

bool fileMd5(ImageFile& image, const RootFile& file, Md5Digest* digest) {
  Md5 md5;
  std::vector<uint8_t> piece(kPiece);
  const uint64_t start = uint64_t{file.extent} * kChecksumBlockSize;
  for (uint64_t done = 0; done < file.length;) {
    const uint64_t n = std::min<uint64_t>(kPiece, file.length - done);
    if (image.readAt(start + done, piece.data(), n) != n) return false;
    md5.update(piece.data(), n);
    done += n;
  }
  *digest = md5.final();
  return true;
}

// --- One pass from the image's start ---

// Digests of block ranges and the implanted sum, taken in one read from
// block 0; a hook sees each block before it is digested, and may change
// it, so that a range after it digests the block as changed.
class Sweep {
 public:
  size_t addRange(uint32_t start, uint32_t end) {
    ranges_.push_back({start, end, false, {}});
    endBlock_ = std::max(endBlock_, end);
    return ranges_.size() - 1;
  }
  void addImplanted(uint64_t covered, uint64_t appUseOffset, int64_t count) {
    implanted_ = true;
    covered_ = covered;
    appUse_ = appUseOffset;
    fragmentCount_ = count;
    fragmentSize_ = count > 0 ? covered / static_cast<uint64_t>(count + 1) : 0;
    const uint64_t blocks =
        (covered + kChecksumBlockSize - 1) / kChecksumBlockSize;
    endBlock_ = std::max<uint32_t>(endBlock_, static_cast<uint32_t>(blocks));
  }
  // Makes the pass go on up to `end` (exclusive), so that the hook sees
  // the blocks before it.
  void reach(uint32_t end) { endBlock_ = std::max(endBlock_, end); }
  std::function<void(uint32_t, uint8_t*)> hook;

  // False when the image ends before the last block a digest needs.
  bool run(ImageFile& image);

  bool rangeDone(size_t id) const { return ranges_[id].done; }
  const Md5Digest& rangeDigest(size_t id) const { return ranges_[id].digest; }
  // The implanted sum's digest, and the fragments' characters: by the
  // reader's positions in `checked` order, or one after another as the
  // writer appends them.
  Md5Digest implantedDigest;
  struct Fragment {
    uint64_t number;
    std::string chars;
  };
  std::vector<Fragment> fragments;

 private:
  struct Range {
    uint32_t start;
    uint32_t end;
    bool done;
    Md5Digest digest;
  };
  void finishRanges(uint32_t block);
  void feed(uint32_t block, const uint8_t* data);
  void feedImplanted(uint64_t offset, const uint8_t* data, uint32_t n);
  void takeFragment(uint64_t pieceOffset);

  std::vector<Range> ranges_;
  std::map<uint32_t, Md5> running_;  // by range start
  uint32_t endBlock_ = 0;
  bool implanted_ = false;
  uint64_t covered_ = 0;
  uint64_t appUse_ = 0;
  int64_t fragmentCount_ = 0;
  uint64_t fragmentSize_ = 0;
  uint64_t lastFragment_ = 0;
  Md5 implantedMd5_;
};

void Sweep::finishRanges(uint32_t block) {
  for (Range& r : ranges_) {
    if (!r.done && r.end == block) {
      Md5 copy = running_[r.start];
      r.digest = copy.final();
      r.done = true;
    }
  }
}

void Sweep::feed(uint32_t block, const uint8_t* data) {
  for (auto& [start, md5] : running_) {
    if (start <= block) md5.update(data, kChecksumBlockSize);
  }
}

void Sweep::feedImplanted(uint64_t offset, const uint8_t* data, uint32_t n) {
  if (offset >= covered_) return;
  n = static_cast<uint32_t>(std::min<uint64_t>(n, covered_ - offset));
  // The sum never covers its own text: the area reads as spaces.
  std::vector<uint8_t> copy(data, data + n);
  for (uint64_t i = std::max(offset, appUse_);
       i < std::min(offset + n, appUse_ + kAppUseSize); ++i) {
    copy[i - offset] = ' ';
  }
  implantedMd5_.update(copy.data(), n);
}

void Sweep::takeFragment(uint64_t pieceOffset) {
  if (fragmentCount_ <= 0 || fragmentSize_ == 0) return;
  const uint64_t number = pieceOffset / fragmentSize_;
  if (number == lastFragment_) return;
  lastFragment_ = number;
  Md5 copy = implantedMd5_;
  fragments.push_back(
      {number, fragmentChars(copy.final(),
                             kFragmentSumsLength /
                                 static_cast<size_t>(fragmentCount_))});
}

bool Sweep::run(ImageFile& image) {
  for (const Range& r : ranges_) running_.emplace(r.start, Md5());
  std::vector<uint8_t> piece(kPiece);
  for (uint32_t first = 0; first < endBlock_; first += kBlocksPerPiece) {
    const uint32_t blocks = std::min(kBlocksPerPiece, endBlock_ - first);
    const uint64_t offset = uint64_t{first} * kChecksumBlockSize;
    const uint64_t bytes = uint64_t{blocks} * kChecksumBlockSize;
    if (image.readAt(offset, piece.data(), bytes) != bytes) return false;
    for (uint32_t k = 0; k < blocks; ++k) {
      uint8_t* data = piece.data() + uint64_t{k} * kChecksumBlockSize;
      finishRanges(first + k);
      if (hook) hook(first + k, data);
      feed(first + k, data);
      if (implanted_) {
        feedImplanted(offset + uint64_t{k} * kChecksumBlockSize, data,
                      kChecksumBlockSize);
      }
    }
    if (implanted_ && offset < covered_) takeFragment(offset);
  }
  finishRanges(endBlock_);
  if (implanted_) implantedDigest = implantedMd5_.final();
  return true;
}

// --- Checking ---

// `head` as findRootSums takes it.
void findImplanted(const std::vector<uint8_t>& head, ChecksumCheck* check) {
  if (head.size() < kDescriptorSize || head[0] != 1) return;
  const uint8_t* descriptor = head.data();
  ImplantedCheck& implanted = check->implanted;
  if (!parseImplantedSum(descriptor + kAppUseOffset, &implanted.sum)) return;
  implanted.present = true;
  implanted.appUseOffset = kDescriptorOffset + kAppUseOffset;
  check->implantedPendingNote = hasImplantedPending(descriptor + kAppUseOffset);
}

// The bytes the implanted sum covers: the recorded size less the blocks
// left out at the end; 0 when that leaves nothing to split in fragments.
uint64_t implantedCovered(ImageFile& image, const ImplantedSum& sum) {
  uint8_t size[4];
  if (image.readAt(kDescriptorOffset + kVolumeSpaceSizeBigOffset, size, 4) !=
      4) {
    return 0;
  }
  const uint64_t blocks = uint64_t{size[0]} << 24 | uint64_t{size[1]} << 16 |
                          uint64_t{size[2]} << 8 | size[3];
  const int64_t covered =
      static_cast<int64_t>(blocks * kChecksumBlockSize) -
      sum.skipSectors * static_cast<int64_t>(kChecksumBlockSize);
  if (covered <= 0 || sum.fragmentCount < 0 ||
      covered < sum.fragmentCount + 1) {
    return 0;
  }
  return static_cast<uint64_t>(covered);
}

// The fragment sums where the reader looks for them.
bool fragmentsMatch(const Sweep& sweep, const ImplantedSum& sum) {
  for (const Sweep::Fragment& f : sweep.fragments) {
    const uint64_t at = (f.number - 1) * f.chars.size();
    if (!sum.hasFragmentSums || at + f.chars.size() > sum.fragmentSums.size() ||
        sum.fragmentSums.compare(at, f.chars.size(), f.chars) != 0) {
      return false;
    }
  }
  return true;
}

ChecksumState stateOf(bool matches, bool note) {
  if (matches) return ChecksumState::kVerified;
  return note ? ChecksumState::kPending : ChecksumState::kFailed;
}

void judgeTags(const Sweep& sweep, const std::vector<size_t>& ids,
               ChecksumCheck* check) {
  for (size_t i = 0; i < check->tags.size(); ++i) {
    TagCheck& t = check->tags[i];
    if (!sweep.rangeDone(ids[i])) {
      t.why = "the image ends before the blocks it covers";
      continue;
    }
    const bool matches = sweep.rangeDigest(ids[i]) == t.tag.md5;
    // A damaged chain is left whole: the note cannot vouch for it.
    const bool note = check->tagsPendingNote && check->damaged.empty();
    t.state = stateOf(matches, note);
    if (!matches) t.why = "its MD5 does not match the blocks it covers";
  }
}

void judgeArray(ImageFile& image, const Sweep& sweep, size_t id,
                ChecksumCheck* check) {
  ArrayCheck& array = check->array;
  std::vector<uint8_t> items;
  if (!sweep.rangeDone(id) || !readArray(image, array.area, &items)) {
    array.why = "the image ends before it";
    return;
  }
  // With the note there, everything verified when the run began (the note
  // is left only then), so an array torn by a write cut short is the run's
  // to make again too.
  const bool note = check->tagsPendingNote && check->damaged.empty();
  if (ownSum(items, array.area.count) != itemAt(items, array.area.count - 1)) {
    array.state = stateOf(false, note);
    array.why = "its own sum does not match its items";
    return;
  }
  const bool matches = itemAt(items, 0) == sweep.rangeDigest(id);
  array.state = stateOf(matches, note);
  if (!matches) array.why = "its session sum does not match the blocks";
}

void judgeImplanted(ImageFile& image, const Sweep& sweep, bool ran,
                    ChecksumCheck* check) {
  ImplantedCheck& implanted = check->implanted;
  if (!ran || implantedCovered(image, implanted.sum) == 0) {
    implanted.why = "the image ends before the bytes it covers";
    return;
  }
  const bool matches = fragmentsMatch(sweep, implanted.sum) &&
                       implanted.sum.md5Hex == md5Hex(sweep.implantedDigest);
  implanted.state = stateOf(matches, check->implantedPendingNote);
  if (!matches) implanted.why = "its MD5 does not match the image";
}

void findTagsNote(ImageFile& image, ChecksumCheck* check) {
  for (const TagCheck& t : check->tags) {
    if (t.tag.kind != TagKind::kSession) continue;
    uint8_t data[kChecksumBlockSize];
    if (readBlock(image, t.tag.pos, data) &&
        findTagsPendingLine(data, t.tag) != 0) {
      check->tagsPendingNote = true;
    }
  }
}

}  // namespace

ChecksumCheck checkChecksums(ImageFile& image) {
  ChecksumCheck check;
  const std::vector<uint8_t> head = readSessionHead(image, 0);
  findTags(image, head, &check);
  const RootSums sums = findRootSums(image, head);
  check.array.present = sums.hasArea;
  check.array.area = sums.area;
  findImplanted(head, &check);
  if (!check.any()) return check;
  findTagsNote(image, &check);

  Sweep sweep;
  std::vector<size_t> ids;
  for (const TagCheck& t : check.tags) {
    ids.push_back(sweep.addRange(t.tag.rangeStart, t.tag.pos));
  }
  const size_t arrayId =
      sweep.addRange(check.array.area.start, check.array.area.end);
  const uint64_t covered = check.implanted.present
                               ? implantedCovered(image, check.implanted.sum)
                               : 0;
  if (covered > 0) {
    sweep.addImplanted(covered, check.implanted.appUseOffset,
                       check.implanted.sum.fragmentCount);
  }
  const bool ran = sweep.run(image);
  judgeTags(sweep, ids, &check);
  if (check.array.present) judgeArray(image, sweep, arrayId, &check);
  if (check.implanted.present) judgeImplanted(image, sweep, ran, &check);
  return check;
}

namespace {

// --- Notes ---

bool writeWhole(ImageFile& image, uint64_t at, const uint8_t* data,
                uint64_t n, const std::string& what, MessageSink& sink) {
  if (image.writeAt(at, data, n) == n) return true;
  sink.report(MessageKind::kImageFailed,
              "Write to ISO image error. ISO file is bad");
  sink.report(MessageKind::kReason, writeFailureReason(what, at, n, image));
  return false;
}

const TagCheck* lastSessionTag(const ChecksumCheck& check) {
  const TagCheck* last = nullptr;
  for (const TagCheck& t : check.tags) {
    if (t.tag.kind == TagKind::kSession) last = &t;
  }
  return last;
}

// Whether every tag, and the array if there is one, verified: the note
// vouches for all of them, so it is left only then.  A mismatch a second
// run finds under the note is then the first run's doing, never damage
// that was there before.
bool everyTagSumVerified(const ChecksumCheck& check) {
  if (!check.damaged.empty() ||
      (check.array.present &&
       check.array.state != ChecksumState::kVerified)) {
    return false;
  }
  return std::all_of(check.tags.begin(), check.tags.end(),
                     [](const TagCheck& t) {
                       return t.state == ChecksumState::kVerified;
                     });
}

bool noteRefused(const std::string& what, MessageSink& sink) {
  sink.report(MessageKind::kReason,
              what + " could not be noted as being made again: if this "
                     "run is cut short, a second run leaves them not "
                     "matching");
  return false;
}

bool markTags(ImageFile& image, const ChecksumCheck& before,
              MessageSink& sink) {
  const TagCheck* last = lastSessionTag(before);
  if (before.tagsPendingNote || last == nullptr ||
      !everyTagSumVerified(before)) {
    return true;
  }
  uint8_t data[kChecksumBlockSize];
  if (!readBlock(image, last->tag.pos, data)) {
    return noteRefused("the checksum tags", sink);
  }
  const size_t n = std::strlen(kTagsPendingLine);
  const uint32_t at = last->tag.lineEnd;
  // Only where nothing follows the tag line: another line there is someone
  // else's.
  if (at + n > kChecksumBlockSize ||
      !std::all_of(data + at, data + at + n, [](uint8_t b) { return b == 0; })) {
    return noteRefused("the checksum tags (text follows the session tag)",
                       sink);
  }
  std::memcpy(data + at, kTagsPendingLine, n);
  return writeWhole(image, uint64_t{last->tag.pos} * kChecksumBlockSize, data,
                    kChecksumBlockSize, "the checksum tag's note", sink);
}

bool markImplanted(ImageFile& image, const ChecksumCheck& before,
                   MessageSink& sink) {
  const ImplantedCheck& implanted = before.implanted;
  if (!implanted.present || before.implantedPendingNote ||
      implanted.state != ChecksumState::kVerified) {
    return true;
  }
  const size_t n = std::strlen(kImplantedPendingText);
  const uint64_t at = implanted.appUseOffset + kImplantedPendingAt;
  std::vector<uint8_t> old(n);
  if (image.readAt(at, old.data(), n) != n ||
      !std::all_of(old.begin(), old.end(), [](uint8_t b) { return b == ' '; })) {
    return noteRefused("the implanted MD5", sink);
  }
  return writeWhole(image, at,
                    reinterpret_cast<const uint8_t*>(kImplantedPendingText), n,
                    "the implanted MD5's note", sink);
}

// --- Renewal ---

// The array as a run leaves it: the items of the root's .GZ files as their
// bytes are now; its session item and own sum wait for the sweep.
struct ArrayRenewal {
  bool active = false;
  ChecksumArea area{};
  std::vector<uint8_t> items;
  std::vector<uint8_t> old;
  size_t range = 0;
  uint32_t blocks() const {
    return static_cast<uint32_t>((items.size() + kChecksumBlockSize - 1) /
                                 kChecksumBlockSize);
  }
};

ArrayRenewal prepareArray(ImageFile& image, const ChecksumCheck& before) {
  ArrayRenewal renewal;
  if (!before.array.present || !isRemade(before.array.state)) return renewal;
  const RootSums sums = findRootSums(image, readSessionHead(image, 0));
  if (!sums.hasArea || !readArray(image, sums.area, &renewal.items)) {
    return renewal;
  }
  renewal.area = sums.area;
  renewal.old = renewal.items;
  for (const RootFile& file : sums.files) {
    Md5Digest digest;
    if (file.rewritten && file.index > 0 &&
        uint64_t{file.index} + 1 < sums.area.count &&
        fileMd5(image, file, &digest)) {
      putItem(&renewal.items, file.index, digest);
    }
  }
  renewal.active = true;
  return renewal;
}

// At the array's first block its session item is known: the array is
// finished and written in one piece; the sweep then digests its blocks as
// written.
void remakeArray(ImageFile& image, ArrayRenewal& array, const Sweep& sweep,
                 uint32_t block, uint8_t* data, MessageSink& sink,
                 bool* writeFailed) {
  const ChecksumArea& area = array.area;
  if (block == area.end && sweep.rangeDone(array.range)) {
    putItem(&array.items, 0, sweep.rangeDigest(array.range));
    putItem(&array.items, area.count - 1, ownSum(array.items, area.count));
    if (array.items != array.old &&
        !writeWhole(image, uint64_t{area.end} * kChecksumBlockSize,
                    array.items.data(), array.items.size(),
                    "the checksum array", sink)) {
      *writeFailed = true;
    }
  }
  const uint64_t from = uint64_t{block - area.end} * kChecksumBlockSize;
  const uint64_t n =
      std::min<uint64_t>(kChecksumBlockSize, array.items.size() - from);
  std::copy_n(array.items.begin() + from, n, data);
}

// A tag to remake, found in its block as the sweep passes it.  After a
// write of this renewal failed, the session tag keeps the note: what did
// not land is remade by the next run.
void remakeTag(ImageFile& image, const TagCheck& t, const Md5Digest& digest,
               uint8_t* data, MessageSink& sink, bool* writeFailed) {
  ChecksumTag now;
  if (parseChecksumTag(data, &now) != TagParse::kTag || now.pos != t.tag.pos) {
    return;
  }
  std::vector<uint8_t> old(data, data + kChecksumBlockSize);
  restampChecksumTag(data, now, digest);
  const uint32_t note = now.kind == TagKind::kSession && !*writeFailed
                            ? findTagsPendingLine(data, now)
                            : 0;
  if (note != 0) std::memset(data + note, 0, std::strlen(kTagsPendingLine));
  if (std::equal(old.begin(), old.end(), data)) return;
  if (!writeWhole(image, uint64_t{now.pos} * kChecksumBlockSize, data,
                  kChecksumBlockSize, "a checksum tag", sink)) {
    *writeFailed = true;
  }
}

std::string implantedFragments(const Sweep& sweep) {
  std::string chars;
  for (const Sweep::Fragment& f : sweep.fragments) chars += f.chars;
  return chars;
}

void renewTagsAndImplanted(ImageFile& image, const ChecksumCheck& before,
                           MessageSink& sink) {
  Sweep sweep;
  std::map<uint32_t, std::pair<const TagCheck*, size_t>> remade;  // by block
  for (const TagCheck& t : before.tags) {
    if (!isRemade(t.state)) continue;
    remade[t.tag.pos] = {&t, sweep.addRange(t.tag.rangeStart, t.tag.pos)};
    sweep.reach(t.tag.pos + 1);
  }
  const ImplantedCheck& implanted = before.implanted;
  const bool implant = implanted.present && isRemade(implanted.state);
  const uint64_t covered = implant ? implantedCovered(image, implanted.sum) : 0;
  if (covered > 0) {
    sweep.addImplanted(covered, implanted.appUseOffset,
                       implanted.sum.fragmentCount);
  }
  ArrayRenewal array = prepareArray(image, before);
  if (array.active) {
    array.range = sweep.addRange(array.area.start, array.area.end);
    sweep.reach(array.area.end + array.blocks());
  }
  if (remade.empty() && covered == 0 && !array.active) return;
  bool writeFailed = false;
  // Each remade checksum covers only blocks before its own, so one pass in
  // block order finds every range as the run leaves it.
  sweep.hook = [&](uint32_t block, uint8_t* data) {
    if (array.active && block >= array.area.end &&
        block < array.area.end + array.blocks()) {
      remakeArray(image, array, sweep, block, data, sink, &writeFailed);
    }
    auto found = remade.find(block);
    if (found == remade.end()) return;
    const auto& [tag, id] = found->second;
    if (sweep.rangeDone(id)) {
      remakeTag(image, *tag, sweep.rangeDigest(id), data, sink, &writeFailed);
    }
  };
  if (!sweep.run(image) || covered == 0) return;
  std::vector<uint8_t> old(kAppUseSize);
  if (image.readAt(implanted.appUseOffset, old.data(), kAppUseSize) !=
      kAppUseSize) {
    return;  // the note stays: a second run makes the sum again
  }
  const std::vector<uint8_t> area = restampImplantedSum(
      old.data(), md5Hex(sweep.implantedDigest),
      implanted.sum.hasFragmentSums ? implantedFragments(sweep) : "");
  if (old == area) return;
  writeWhole(image, implanted.appUseOffset, area.data(), area.size(),
             "the implanted MD5", sink);
}

const char* stateText(ChecksumState state) {
  switch (state) {
    case ChecksumState::kVerified:
      return "verifies; a run remakes it";
    case ChecksumState::kPending:
      return "does not match, but a run that was cut short left it to be "
             "remade; a run remakes it";
    case ChecksumState::kFailed:
      break;
  }
  return "does not verify; a run leaves it as it is";
}

std::string describeTag(const TagCheck& t) {
  std::string line = std::string(tagName(t.tag.kind)) + " at block " +
                     std::to_string(t.tag.pos) + " over blocks " +
                     std::to_string(t.tag.rangeStart) + ".." +
                     std::to_string(t.tag.pos - 1) + ": " + stateText(t.state);
  if (t.state == ChecksumState::kFailed) line += " (" + t.why + ")";
  return line;
}

}  // namespace

bool markChecksumsPending(ImageFile& image, const ChecksumCheck& before,
                          MessageSink& sink) {
  const bool tags = markTags(image, before, sink);
  const bool implanted = markImplanted(image, before, sink);
  return tags && implanted;
}

void renewChecksums(ImageFile& image, const ChecksumCheck& before,
                    MessageSink& sink) {
  renewTagsAndImplanted(image, before, sink);
}

namespace {

// One line per checksum found, or, with `failedOnly`, per one that does
// not verify.
std::vector<std::string> checksumLines(const ChecksumCheck& check,
                                       bool failedOnly) {
  const auto shown = [failedOnly](ChecksumState state) {
    return !failedOnly || state == ChecksumState::kFailed;
  };
  std::vector<std::string> lines;
  for (const TagCheck& t : check.tags) {
    if (shown(t.state)) lines.push_back(describeTag(t));
  }
  for (const std::string& d : check.damaged) {
    lines.push_back(d + ": damaged; a run leaves its chain as it is");
  }
  if (check.array.present && shown(check.array.state)) {
    const ArrayCheck& a = check.array;
    std::string line = "MD5 array at block " + std::to_string(a.area.end) +
                       " (" + std::to_string(a.area.count) +
                       " items): " + stateText(a.state);
    if (a.state == ChecksumState::kFailed) line += " (" + a.why + ")";
    lines.push_back(line);
  }
  if (check.implanted.present && shown(check.implanted.state)) {
    const ImplantedCheck& i = check.implanted;
    std::string line = std::string("implanted MD5: ") + stateText(i.state);
    if (i.state == ChecksumState::kFailed) line += " (" + i.why + ")";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::vector<std::string> describeChecksums(const ChecksumCheck& check) {
  return checksumLines(check, false);
}

void reportUnverifiedChecksums(const ChecksumCheck& check, MessageSink& sink) {
  for (const std::string& line : checksumLines(check, true)) {
    sink.report(MessageKind::kReason, line);
  }
}
