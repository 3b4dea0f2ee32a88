#include "image/other_names.h"

#include <algorithm>
#include <vector>

#include "image/iso9660/directory_record.h"
#include "image/iso9660/directory_tree.h"
#include "image/iso9660/image_errors.h"
#include "image/iso9660/iso_format.h"
#include "image/iso9660/volume_trees.h"
#include "image/udf/udf_file_extent.h"
#include "image/udf/udf_format.h"
#include "util/coding.h"
#include "util/text.h"

namespace {

// El Torito: a catalog of 32-byte entries in one sector (the validation
// entry, the default entry, then section headers each followed by their
// entries).  An entry loads `count` 512-byte sectors from sector `rba`.
constexpr uint32_t kCatalogEntrySize = 32;
constexpr uint32_t kBootCountOffset = 6;
constexpr uint32_t kBootLoadOffset = 8;
constexpr uint32_t kBootSectorSize = 512;
constexpr uint8_t kMoreSectionsHeader = 0x90;
constexpr uint8_t kLastSectionHeader = 0x91;
constexpr uint8_t kExtensionEntry = 0x44;
constexpr uint64_t kNoLength = ~uint64_t{0};
constexpr uint32_t kNotRoot = ~uint32_t{0};
// Far more names than any disc gives its files; a hostile one must not
// make them cost more.
constexpr uint32_t kMaxNames = 1u << 18;

bool isBootEntry(const uint8_t* entry) {
  return entry[0] == 0x88 || entry[0] == 0x00;
}

}  // namespace

OtherNames::OtherNames(ImageFile& image, const RootDirectory& root,
                       MessageSink& sink)
    : image_(image), sink_(sink) {
  readRoot(image, root);
  // With no file to follow, no name can.
  if (files_.empty()) return;
  readIsoTrees(sink);
  readUdf(sink);
}

// The walk's files as the walk will see them: their records, starts and
// lengths.
void OtherNames::readRoot(ImageFile& image, const RootDirectory& root) {
  root_ = root;
  ExtentSections sections;
  forEachTreeBlock(image, root, [&](uint8_t* block, uint64_t offset) {
    for (const DirectoryEntry& entry :
         namedEntries(block, root.blockSize, sections)) {
      if (entry.kind != DirectoryEntry::Kind::kRewritten) continue;
      const uint64_t start = root.fileOffset(entry.extentBlock);
      walkRecords_[offset + entry.recordOffset] = {start, entry.size};
      files_[start].push_back(entry.size);
      fileData_.push_back({start, start + entry.size});
    }
  });
  // By start, with the furthest end so far beside each, so that a block
  // is looked up in them at once.
  std::sort(fileData_.begin(), fileData_.end());
  uint64_t furthest = 0;
  for (auto& [start, end] : fileData_) {
    furthest = std::max(furthest, end);
    end = furthest;
  }
}

bool OtherNames::wanted(uint64_t start) const {
  return files_.count(start) != 0;
}

// A directory block inside a file the walk rewrites is that file's bytes
// by the time it would be written back: it is never followed.
bool OtherNames::insideFileData(uint64_t blockOffset,
                                uint32_t blockSize) const {
  // The files that start before the block ends; the furthest any of them
  // reaches.
  const auto after = std::lower_bound(
      fileData_.begin(), fileData_.end(), blockOffset + blockSize,
      [](const std::pair<uint64_t, uint64_t>& file, uint64_t end) {
        return file.first < end;
      });
  return after != fileData_.begin() && std::prev(after)->second > blockOffset;
}

// Blocks are written whole, so two names are of one block only where they
// agree on where it starts, its size and what it holds; and the root's
// blocks are the walk's, which hold only its records, block for block.  A
// hostile image may make a block look like two things: what does not
// agree is never written.
bool OtherNames::fits(const Name& name) const {
  const auto same = byBlock_.find(name.blockOffset);
  if (same != byBlock_.end()) {
    const Name& first = names_[same->second.front()];
    if (first.kind != name.kind || first.blockSize != name.blockSize ||
        name.kind == Name::Kind::kUdfEntry) {
      return false;
    }
  }
  const uint64_t rootStart = root_.blockOffset(0);
  const uint64_t rootEnd = root_.blockOffset(root_.blockCount);
  if (name.blockOffset >= rootEnd ||
      name.blockOffset + name.blockSize <= rootStart) {
    return true;
  }
  return name.kind == Name::Kind::kRecord &&
         name.blockSize == root_.blockSize &&
         rootIndexOf(name.blockOffset) != kNotRoot;
}

void OtherNames::addName(Name name) {
  if (name.before == 0 || insideFileData(name.blockOffset, name.blockSize) ||
      !fits(name) || names_.size() >= kMaxNames) {
    if (names_.size() >= kMaxNames && !namesCapped_) {
      namesCapped_ = true;
      sink_.report(MessageKind::kReason,
                   formatMessage("the image names its .GZ files more than %u "
                                 "times: the other names are left as they are",
                                 static_cast<unsigned>(kMaxNames)));
    }
    return;
  }
  const size_t index = names_.size();
  byStart_.emplace(name.start, index);
  byBlock_[name.blockOffset].push_back(index);
  names_.push_back(std::move(name));
}

void OtherNames::readIsoTrees(MessageSink& sink) {
  BootRecord boot;
  const std::vector<VolumeTree> trees = readVolumeTrees(image_, &boot);
  std::unordered_set<uint64_t> visited;
  TreeSpent spent;
  const auto isWanted = [this](uint64_t start) { return wanted(start); };
  for (const VolumeTree& tree : trees) {
    const bool walksRoot = &tree == &trees.front() && tree.session == 0;
    const TreeRead read =
        readDirectoryTree(image_, tree.root, tree.ucs2(), isWanted, &visited,
                          &spent, walksRoot);
    const std::string label = treeLabel(tree);
    for (const std::string& why : read.unread) {
      sink.report(MessageKind::kReason,
                  why + ": the names in it are left as they are");
    }
    if (!read.left.empty()) {
      sink.report(MessageKind::kReason,
                  label + " is left as it is: " + read.left);
      leftViews_.emplace_back(label, read.left);
      continue;
    }
    if (read.files.empty()) continue;
    trees_.push_back(label);
    for (const TreeFile& file : read.files) {
      if (walkRecords_.count(file.blockOffset + file.recordOffset) != 0) {
        continue;
      }
      Name name{Name::Kind::kRecord, trees_.size() - 1, file.path,
                file.blockOffset, file.blockSize, file.recordOffset,
                UdfAddress{}, file.start, file.length};
      addName(std::move(name));
    }
  }
  if (boot.present) readBootCatalog(boot.catalog);
}

void OtherNames::readUdf(MessageSink& sink) {
  std::string why;
  switch (findUdfVolume(image_, &udfVolume_, &why)) {
    case UdfFound::kNone:
      return;
    case UdfFound::kLeftAlone:
      notes_.push_back("the UDF file system is left as it is: " + why);
      leftViews_.emplace_back("the UDF file system", why);
      return;
    case UdfFound::kVolume:
      break;
  }
  UdfTree tree;
  if (!readUdfTree(image_, udfVolume_, UdfTreeLimits(), &tree)) {
    notes_.push_back(
        "the UDF file system is left as it is: its root directory does not "
        "parse");
    leftViews_.emplace_back("the UDF file system",
                            "its root directory does not parse");
    return;
  }
  for (const std::string& reason : tree.unread) {
    sink.report(MessageKind::kReason,
                reason + ": the names in it are left as they are");
  }
  if (!tree.left.empty()) {
    sink.report(MessageKind::kReason,
                "the UDF file system is left as it is: " + tree.left);
    leftViews_.emplace_back("the UDF file system", tree.left);
    return;
  }
  const size_t label = trees_.size();
  bool any = false;
  uint8_t block[kUdfBlockSize];
  for (const UdfTreeFile& file : tree.files) {
    uint64_t offset = 0;
    UdfEntry entry;
    UdfFileExtent extent;
    if (!readUdfEntry(image_, udfVolume_, file.entry, block, &offset,
                      &entry) ||
        !udfFileExtent(udfVolume_, file.entry, entry, block, &extent)) {
      continue;
    }
    const uint64_t start = uint64_t{extent.sector} * kUdfBlockSize;
    if (!wanted(start)) continue;
    if (!any) trees_.push_back("the UDF file system");
    any = true;
    Name name{Name::Kind::kUdfEntry,
              label,
              tree.pathOf(file.directory, file.name),
              offset,
              kUdfBlockSize,
              0,
              file.entry,
              start,
              entry.informationLength};
    addName(std::move(name));
  }
}

void OtherNames::readBootCatalog(uint32_t sector) {
  uint8_t catalog[kDescriptorSize];
  const uint64_t at = uint64_t{sector} * kDescriptorSize;
  if (image_.readAt(at, catalog, kDescriptorSize) != kDescriptorSize ||
      catalog[0] != 1 || catalog[30] != 0x55 || catalog[31] != 0xAA) {
    return;
  }
  std::vector<uint32_t> entries = {kCatalogEntrySize};
  for (uint32_t o = 2 * kCatalogEntrySize;
       o + kCatalogEntrySize <= kDescriptorSize;) {
    const uint8_t header = catalog[o];
    if (header != kMoreSectionsHeader && header != kLastSectionHeader) break;
    uint32_t count = loadLittle16(catalog + o + 2);
    for (o += kCatalogEntrySize;
         count > 0 && o + kCatalogEntrySize <= kDescriptorSize;
         o += kCatalogEntrySize) {
      if (catalog[o] == kExtensionEntry) continue;
      entries.push_back(o);
      --count;
    }
    if (header == kLastSectionHeader) break;
  }
  size_t label = trees_.size();
  bool any = false;
  for (const uint32_t o : entries) {
    const uint8_t* entry = catalog + o;
    if (!isBootEntry(entry)) continue;
    const uint64_t start =
        uint64_t{loadLittle32(entry + kBootLoadOffset)} * kDescriptorSize;
    if (!wanted(start)) continue;
    if (!any) trees_.push_back("the El Torito boot catalog");
    any = true;
    Name name{Name::Kind::kBootEntry, label,
              "entry " + std::to_string(o / kCatalogEntrySize), at,
              kDescriptorSize, o, UdfAddress{}, start,
              loadLittle16(entry + kBootCountOffset)};
    addName(std::move(name));
  }
}

uint64_t OtherNames::lengthIn(const Name& name, uint32_t bytes) const {
  if (name.kind != Name::Kind::kBootEntry) return bytes;
  const uint64_t sectors =
      (uint64_t{bytes} + kBootSectorSize - 1) / kBootSectorSize;
  // A count the entry cannot hold is no count it records.
  return sectors > 0xFFFF ? kNoLength : sectors;
}

void OtherNames::follow(const std::string& file, uint64_t start,
                        uint32_t before, uint32_t after) {
  if (before == after) return;
  Changed& changed = changed_[start];
  if (changed.before.empty()) changed.name = file;
  changed.before.push_back(before);
  changed.after = after;
  const auto range = byStart_.equal_range(start);
  for (auto it = range.first; it != range.second; ++it) {
    Name& name = names_[it->second];
    const uint64_t target = lengthIn(name, after);
    if (name.before != lengthIn(name, before) || target == kNoLength) continue;
    if (name.followed) name.given.push_back(name.target);
    name.followed = true;
    name.written = false;
    name.target = target;
    if (dueSet_.insert(name.blockOffset).second) {
      due_.push_back(name.blockOffset);
    }
  }
}

// Gives `name` its target in `block`, the block that holds it as the
// image has it now; false where the record there is no longer the one
// read before the walk.
bool OtherNames::apply(const Name& name, uint8_t* block) const {
  switch (name.kind) {
    case Name::Kind::kRecord: {
      uint8_t* record = block + name.offset;
      if (name.offset + kRecordHeadSize > name.blockSize ||
          record[kRecordLengthOffset] < kRecordHeadSize ||
          extentOffset(recordExtent(record), name.blockSize) != name.start) {
        return false;
      }
      const uint32_t now = recordDataLength(record);
      if (!name.holdsOneOfItsOwn(now)) return false;
      storeRecordDataLength(record, static_cast<uint32_t>(name.target));
      return true;
    }
    case Name::Kind::kUdfEntry:
      // Read and checked whole in writeBlock.
      return false;
    case Name::Kind::kBootEntry: {
      uint8_t* entry = block + name.offset;
      const uint32_t now = loadLittle16(entry + kBootCountOffset);
      if (uint64_t{loadLittle32(entry + kBootLoadOffset)} * kDescriptorSize !=
              name.start ||
          !name.holdsOneOfItsOwn(now)) {
        return false;
      }
      storeLittle16(entry + kBootCountOffset,
                    static_cast<uint16_t>(name.target));
      return true;
    }
  }
  return false;
}

bool OtherNames::writeBlock(uint64_t blockOffset, uint64_t rootBlock) {
  std::vector<size_t>& here = byBlock_[blockOffset];
  const Name& first = names_[here.front()];
  // The root block about to be written takes its names with it.
  if (blockOffset == rootBlock && first.kind == Name::Kind::kRecord) {
    return true;
  }
  std::vector<uint8_t> block(first.blockSize);
  std::vector<uint8_t> before;
  if (first.kind == Name::Kind::kUdfEntry) {
    uint64_t offset = 0;
    UdfEntry entry;
    UdfFileExtent extent;
    if (!readUdfEntry(image_, udfVolume_, first.udf, block.data(), &offset,
                      &entry) ||
        !udfFileExtent(udfVolume_, first.udf, entry, block.data(), &extent) ||
        uint64_t{extent.sector} * kUdfBlockSize != first.start ||
        !first.holdsOneOfItsOwn(entry.informationLength)) {
      return true;
    }
    before = block;
    if (!storeUdfEntryLength(entry, extent,
                             static_cast<uint32_t>(first.target),
                             block.data())) {
      return true;
    }
  } else {
    if (image_.readAt(blockOffset, block.data(), block.size()) !=
        block.size()) {
      return true;
    }
    before = block;
    for (const size_t i : here) {
      if (names_[i].followed) apply(names_[i], block.data());
    }
  }
  for (const size_t i : here) names_[i].written = names_[i].followed;
  if (block == before) return true;
  // A root block that owes a record its length is written from its copy
  // next, which must hold these names too.
  const auto copy = rootCopies_.find(blockOffset);
  if (copy != rootCopies_.end()) {
    for (const size_t i : here) {
      if (names_[i].followed) apply(names_[i], copy->second.data());
    }
  }
  return writeBackBlock(image_, blockOffset, block.data(),
                        static_cast<uint32_t>(block.size()), sink_);
}

void OtherNames::flush() {
  // The walk ended before the root blocks these wait for: they are
  // written here, then the records of their files.
  for (const uint64_t at : due_) writeBlock(at, kNoLength);
  due_.clear();
  dueSet_.clear();
  for (const uint64_t at : laterDue_) {
    if (!writeBlock(at, kNoLength)) failedRootBlocks_.insert(rootIndexOf(at));
  }
  laterDue_.clear();
  settleOwed(kNotRoot);
}

// A root record whose file has a name in a later root block was written
// with its old length; once that block is written back, it takes its new
// one.  `before`: the index of the root block about to be written.
void OtherNames::settleOwed(uint32_t before) {
  std::vector<Owed> waiting;
  std::vector<uint64_t> blocks;
  for (const Owed& owed : owed_) {
    const bool due = std::all_of(owed.waitFor.begin(), owed.waitFor.end(),
                                 [&](uint32_t k) { return k < before; });
    if (!due) {
      waiting.push_back(owed);
      continue;
    }
    // A block of its names that could not be written leaves the file at
    // its old length, for the next run to catch up with.
    const bool unwritten =
        std::any_of(owed.waitFor.begin(), owed.waitFor.end(),
                    [&](uint32_t k) { return failedRootBlocks_.count(k); });
    if (unwritten) continue;
    // The block as it was last written, which holds the walk's records:
    // the image may no longer be read back the same.
    std::vector<uint8_t>& block = rootCopies_[owed.block];
    storeRecordDataLength(block.data() + (owed.record - owed.block),
                          owed.length);
    if (std::find(blocks.begin(), blocks.end(), owed.block) == blocks.end()) {
      blocks.push_back(owed.block);
    }
  }
  owed_ = std::move(waiting);
  for (const uint64_t at : blocks) {
    writeBackBlock(image_, at, rootCopies_[at].data(), root_.blockSize, sink_);
  }
}

// By the root's length, not by what could be read before the walk: the
// walk may read a block that read could not.
uint32_t OtherNames::rootIndexOf(uint64_t offset) const {
  const uint64_t start = root_.blockOffset(0);
  if (root_.blockSize == 0 || offset < start ||
      (offset - start) % root_.blockSize != 0 ||
      (offset - start) / root_.blockSize >= root_.blockCount) {
    return kNotRoot;
  }
  return static_cast<uint32_t>((offset - start) / root_.blockSize);
}

void OtherNames::afterRootBlockWrite(uint64_t offset, bool written) {
  if (!written) failedRootBlocks_.insert(rootIndexOf(offset));
}

void OtherNames::beforeRootBlockWrite(uint64_t offset, uint8_t* block) {
  const uint32_t index = rootIndexOf(offset);
  settleOwed(index);
  // Names are due only for the files of this block.  Where a block of
  // them could not be written, those files keep their old lengths here:
  // their bytes are the new member and zeros, which the next run, seeing
  // the old length everywhere, makes again, and the names follow then.
  // A name in a root block still to come goes with that block (the walk
  // holds it, and must list it as it was), and its file's record waits
  // for it the same way.
  std::unordered_set<uint64_t> unwritten;
  std::map<uint64_t, std::vector<uint32_t>> waitFor;
  for (const uint64_t at : due_) {
    const uint32_t later = rootIndexOf(at);
    if (later != kNotRoot && later > index) {
      if (std::find(laterDue_.begin(), laterDue_.end(), at) ==
          laterDue_.end()) {
        laterDue_.push_back(at);
      }
      for (const size_t i : byBlock_[at]) {
        if (!names_[i].followed || names_[i].written) continue;
        std::vector<uint32_t>& wait = waitFor[names_[i].start];
        if (std::find(wait.begin(), wait.end(), later) == wait.end()) {
          wait.push_back(later);
        }
      }
      continue;
    }
    if (writeBlock(at, offset)) continue;
    for (const size_t i : byBlock_[at]) {
      if (names_[i].followed) unwritten.insert(names_[i].start);
    }
  }
  due_.clear();
  dueSet_.clear();
  // Only this block's records: the walk writes thousands in all.
  for (auto it = walkRecords_.lower_bound(offset);
       it != walkRecords_.end() && it->first < offset + root_.blockSize;
       ++it) {
    const uint64_t record = it->first;
    const WalkRecord& file = it->second;
    const auto wait = waitFor.find(file.start);
    if (unwritten.count(file.start) == 0 && wait == waitFor.end()) continue;
    uint8_t* at = block + (record - offset);
    const uint32_t now = recordDataLength(at);
    storeRecordDataLength(at, file.before);
    if (unwritten.count(file.start) == 0) {
      owed_.push_back({offset, record, now, wait->second});
    }
  }
  laterDue_.erase(std::remove(laterDue_.begin(), laterDue_.end(), offset),
                  laterDue_.end());
  const auto here = byBlock_.find(offset);
  if (here != byBlock_.end()) {
    for (const size_t i : here->second) {
      Name& name = names_[i];
      if (name.kind == Name::Kind::kRecord && name.followed) {
        apply(name, block);
        name.written = true;
      }
    }
  }
  const bool owes = std::any_of(owed_.begin(), owed_.end(), [&](const Owed& o) {
    return o.block == offset;
  });
  if (owes) rootCopies_[offset].assign(block, block + root_.blockSize);
}

std::string OtherNames::leftWhy(const Name& name, const std::string& file,
                                uint32_t before) const {
  const char* unit = name.kind == Name::Kind::kBootEntry ? "sectors" : "bytes";
  return formatMessage(
      "%s in %s starts where %s does but records %llu %s, not %llu: left as "
      "it is",
      name.path.c_str(), trees_[name.tree].c_str(), file.c_str(),
      static_cast<unsigned long long>(name.before), unit,
      static_cast<unsigned long long>(lengthIn(name, before)));
}

// Each name of a file that changed which recorded some other length, and
// was left, with its tree and why.
std::vector<std::pair<size_t, std::string>> OtherNames::leftNames() const {
  std::vector<std::pair<size_t, std::string>> left;
  for (const auto& [start, changed] : changed_) {
    const auto range = byStart_.equal_range(start);
    for (auto it = range.first; it != range.second; ++it) {
      const Name& name = names_[it->second];
      if (name.followed || name.before == lengthIn(name, changed.after)) {
        continue;
      }
      left.emplace_back(name.tree,
                        leftWhy(name, changed.name, changed.before.front()));
    }
  }
  return left;
}

void OtherNames::reportLeft() {
  for (const auto& [tree, why] : leftNames()) {
    sink_.report(MessageKind::kReason, why);
  }
}

std::vector<ViewAccount> OtherNames::account() const {
  std::vector<ViewAccount> views(trees_.size());
  for (size_t t = 0; t < trees_.size(); ++t) views[t].view = trees_[t];
  for (const Name& name : names_) {
    if (name.followed && name.written) ++views[name.tree].updated;
  }
  for (const auto& [tree, why] : leftNames()) {
    views[tree].namesLeft.push_back(why);
  }
  for (const auto& [label, why] : leftViews_) {
    ViewAccount left;
    left.view = label;
    left.left = true;
    left.why = why;
    views.push_back(left);
  }
  return views;
}

std::vector<std::string> OtherNames::previewLines(
    const std::vector<Change>& changes) const {
  std::vector<uint32_t> updated(trees_.size(), 0);
  std::vector<bool> follows(names_.size(), false);
  std::vector<std::string> left;
  // An empty file erased is no change at all.
  for (const Change& change : changes) {
    if (change.before == 0) continue;
    const auto range = byStart_.equal_range(change.start);
    for (auto it = range.first; it != range.second; ++it) {
      const Name& name = names_[it->second];
      if (name.before == lengthIn(name, change.before)) {
        if (!follows[it->second]) ++updated[name.tree];
        follows[it->second] = true;
      }
    }
  }
  for (const Change& change : changes) {
    if (change.before == 0) continue;
    const auto range = byStart_.equal_range(change.start);
    for (auto it = range.first; it != range.second; ++it) {
      if (follows[it->second]) continue;
      const Name& name = names_[it->second];
      left.push_back(leftWhy(name, change.name, change.before));
    }
  }
  std::vector<std::string> lines;
  for (size_t t = 0; t < trees_.size(); ++t) {
    if (updated[t] == 0) continue;
    lines.push_back(formatMessage(
        "%s: a run updates %u %s of changed .GZ files", trees_[t].c_str(),
        static_cast<unsigned>(updated[t]),
        updated[t] == 1 ? "other name" : "other names"));
  }
  for (const std::string& why : left) lines.push_back(why);
  for (const std::string& note : notes_) lines.push_back(note);
  return lines;
}
