#include "image/checksums/checksum_finding.h"

#include <algorithm>
#include <string>

#include "image/iso9660/directory_record.h"
#include "image/iso9660/image_errors.h"
#include "image/iso9660/iso_format.h"
#include "image/iso9660/root_directory.h"
#include "image/iso9660/root_directory.h"

namespace {

// A session's superblock tag follows its volume descriptors within its
// first 32 blocks; the next session starts at a multiple of 32
// (kSessionAlign).

// The tag at `block` when it is of `kind` and says it is there.
bool tagAt(ImageFile& image, uint32_t block, TagKind kind, ChecksumTag* tag,
           ChecksumCheck* check) {
  uint8_t data[kChecksumBlockSize];
  if (!readChecksumBlock(image, block, data)) return false;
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

}  // namespace

bool readChecksumBlock(ImageFile& image, uint32_t block, uint8_t* data) {
  const uint64_t at = uint64_t{block} * kChecksumBlockSize;
  return image.readAt(at, data, kChecksumBlockSize) == kChecksumBlockSize;
}

// The 16 blocks from a session's volume descriptors on, where its
// superblock tag would be, read in one piece: every run reads the first
// session's, so an image without tags costs one read for them.  Holds
// what could be read.
std::vector<uint8_t> readSessionHead(ImageFile& image, uint32_t sessionStart) {
  std::vector<uint8_t> head(16 * kChecksumBlockSize);
  head.resize(image.readAt((uint64_t{sessionStart} + 16) * kChecksumBlockSize,
                           head.data(), head.size()));
  return head;
}

namespace {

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

}  // namespace

// `head`: the first session's (readSessionHead).
void findChecksumTags(ImageFile& image, const std::vector<uint8_t>& head,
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
  // Older sessions follow one another from block 32 up to the newest, the
  // one the relocated superblock names, which is found on its own: a chain
  // broken in an older session must not hide the tags of the newest.
  uint32_t start = kSessionAlign;
  for (uint32_t n = 0; n < kMaxSessions && start < first.next; ++n) {
    const uint32_t end =
        findSessionTags(image, readSessionHead(image, start), start, check);
    if (end == 0) break;
    start = (end + kSessionAlign) / kSessionAlign * kSessionAlign;
  }
  if (first.next >= kSessionAlign) {
    findSessionTags(image, readSessionHead(image, first.next), first.next,
                    check);
  }
}

namespace {

void collectRootFiles(ImageFile& image, const RootDirectory& root,
                      uint32_t skip, RootSums* sums) {
  ExtentSections sections;
  forEachTreeBlock(image, root, [&](uint8_t* block, uint64_t) {
    forEachRecord(block, root.blockSize, [&](uint8_t* record, uint32_t offset) {
      if (!isNamedEntry(record)) return;
      const std::string id = recordIdentifier(record, offset, root.blockSize);
      const bool section = sections.isSection(record, id);
      std::vector<uint8_t> value;
      uint32_t index = 0;
      if (!findAttribute(
              systemUseEntries(image, record, root.blockSize - offset, skip),
              "isofs.cx", &value) ||
          !parseChecksumIndex(value, &index)) {
        return;
      }
      sums->files.push_back({recordExtent(record), recordDataLength(record),
                             index, isFileToRewrite(record, id) && !section});
    });
  });
}

}  // namespace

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

void findEarlierArrays(ImageFile& image, ChecksumCheck* check) {
  const bool grown = std::any_of(
      check->tags.begin(), check->tags.end(), [](const TagCheck& t) {
        return t.tag.kind == TagKind::kRelocatedSuperblock;
      });
  if (!grown) return;
  std::vector<uint32_t> placed;
  if (check->array.present) placed.push_back(check->array.area.end);
  for (const TagCheck& t : check->tags) {
    if (t.tag.kind != TagKind::kSuperblock ||
        t.tag.rangeStart < kSessionAlign) {
      continue;
    }
    const RootSums sums =
        findRootSums(image, readSessionHead(image, t.tag.rangeStart));
    if (!sums.hasArea || std::find(placed.begin(), placed.end(),
                                   sums.area.end) != placed.end()) {
      continue;
    }
    placed.push_back(sums.area.end);
    ArrayCheck array;
    array.present = true;
    array.sessionStart = t.tag.rangeStart;
    array.area = sums.area;
    check->earlierArrays.push_back(array);
  }
}

bool readChecksumArray(ImageFile& image, const ChecksumArea& area,
                       std::vector<uint8_t>* items) {
  const uint64_t bytes = uint64_t{area.count} * area.size;
  // A count no image could hold is no array: it must not cost the memory.
  const uint64_t imageLength = image.length();
  if (imageLength == ImageFile::kUnknownLength ? bytes > (uint64_t{1} << 30)
                                               : bytes > imageLength) {
    return false;
  }
  items->resize(bytes);
  const uint64_t at = uint64_t{area.end} * kChecksumBlockSize;
  return image.readAt(at, items->data(), items->size()) == items->size();
}

Md5Digest arrayItem(const std::vector<uint8_t>& items, uint32_t i) {
  Md5Digest d;
  std::copy_n(items.begin() + uint64_t{i} * 16, 16, d.begin());
  return d;
}

void putArrayItem(std::vector<uint8_t>* items, uint32_t i, const Md5Digest& d) {
  std::copy(d.begin(), d.end(), items->begin() + uint64_t{i} * 16);
}

// The array's own sum: its last item covers all items before it.
Md5Digest arrayOwnSum(const std::vector<uint8_t>& items, uint32_t count) {
  return md5Of(items.data(), uint64_t{count - 1} * 16);
}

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
  // The counts are the text's, as large as strtol makes them: a skip of
  // more blocks than the image has covers nothing, and one that would
  // reach past 2^32 blocks lies beyond any image (the checker cannot read
  // it).
  const int64_t maxBlocks = int64_t{1} << 32;
  if (sum.skipSectors >= static_cast<int64_t>(blocks) ||
      sum.skipSectors <= -maxBlocks ||
      static_cast<int64_t>(blocks) - sum.skipSectors >= maxBlocks) {
    return 0;
  }
  const int64_t covered =
      (static_cast<int64_t>(blocks) - sum.skipSectors) *
      static_cast<int64_t>(kChecksumBlockSize);
  if (sum.fragmentCount < 0 || sum.fragmentCount >= covered) return 0;
  return static_cast<uint64_t>(covered);
}

void findTagsNote(ImageFile& image, ChecksumCheck* check) {
  for (const TagCheck& t : check->tags) {
    if (t.tag.kind != TagKind::kSession) continue;
    uint8_t data[kChecksumBlockSize];
    if (readChecksumBlock(image, t.tag.pos, data) &&
        findTagsPendingLine(data, t.tag) != 0) {
      check->tagsPendingNote = true;
    }
  }
}

bool writeChecksumBytes(ImageFile& image, uint64_t at, const uint8_t* data,
                        uint64_t n, const std::string& what,
                        MessageSink& sink) {
  if (image.writeAt(at, data, n) == n) return true;
  sink.report(MessageKind::kImageFailed,
              "Write to ISO image error. ISO file is bad");
  sink.report(MessageKind::kReason, writeFailureReason(what, at, n, image));
  return false;
}
