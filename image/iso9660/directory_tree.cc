#include "image/iso9660/directory_tree.h"

#include <deque>

#include "image/iso9660/directory_record.h"
#include "image/iso9660/image_errors.h"
#include "util/text.h"

namespace {

// A directory met in the walk: its name and parent, for the paths of the
// files in it, and its extent.
struct Directory {
  uint32_t parent;  // index in the walk's list; the root is its own
  std::string name;
  uint64_t start;
  uint32_t blocks;
  uint32_t depth;
};

class TreeWalk {
 public:
  TreeWalk(ImageFile& image, uint32_t blockSize, bool ucs2,
           const std::function<bool(uint64_t)>& wanted,
           std::unordered_set<uint64_t>* visited, TreeSpent* spent,
           const TreeLimits& limits, bool quietRoot)
      : image_(image),
        blockSize_(blockSize),
        ucs2_(ucs2),
        wanted_(wanted),
        visited_(visited),
        spent_(*spent),
        limits_(limits),
        quietRoot_(quietRoot) {}

  TreeRead run(const RootDirectory& root);

 private:
  bool readDirectory(uint32_t index);
  bool noteRecord(uint32_t index, uint64_t blockOffset, uint8_t* record,
                  uint32_t offset);
  bool addDirectory(uint32_t parent, const uint8_t* record,
                    const std::string& name);
  std::string pathOf(uint32_t index, const std::string& name) const;

  ImageFile& image_;
  const uint32_t blockSize_;
  const bool ucs2_;
  const std::function<bool(uint64_t)>& wanted_;
  std::unordered_set<uint64_t>* visited_;
  TreeSpent& spent_;
  const TreeLimits limits_;
  const bool quietRoot_;
  std::vector<Directory> directories_;
  std::deque<uint32_t> queue_;
  TreeRead read_;
};

TreeRead TreeWalk::run(const RootDirectory& root) {
  const uint64_t start = extentOffset(root.extent, blockSize_);
  if (!visited_->insert(start).second) return read_;
  if (++spent_.directories > limits_.directories) {
    read_.left =
        formatMessage("the image's trees hold more than %u directories",
                      static_cast<unsigned>(limits_.directories));
    return read_;
  }
  directories_.push_back({0, "", start, root.blockCount, 0});
  queue_.push_back(0);
  while (!queue_.empty()) {
    const uint32_t index = queue_.front();
    queue_.pop_front();
    if (!readDirectory(index)) {
      read_.files.clear();
      return read_;
    }
  }
  return read_;
}

// False when a bound is reached: the tree is then left.
bool TreeWalk::readDirectory(uint32_t index) {
  Directory directory = directories_[index];
  // Only blocks the image holds count: a length past its end is damage
  // the reads find, not a tree too large to follow.
  const uint64_t imageLength = image_.length();
  if (imageLength != ImageFile::kUnknownLength) {
    // One past them is read all the same, to say why the rest is not.
    const uint64_t held =
        directory.start >= imageLength
            ? 1
            : (imageLength - directory.start) / blockSize_ + 1;
    if (held < directory.blocks) directory.blocks = static_cast<uint32_t>(held);
  }
  spent_.blocks += directory.blocks;
  if (spent_.blocks > limits_.blocks) {
    read_.left =
        formatMessage("the image's directories hold more than %llu blocks",
                      static_cast<unsigned long long>(limits_.blocks));
    return false;
  }
  std::vector<uint8_t> block(blockSize_);
  for (uint32_t k = 0; k < directory.blocks; ++k) {
    const uint64_t offset = directory.start + uint64_t{k} * blockSize_;
    if (image_.readAt(offset, block.data(), blockSize_) != blockSize_) {
      // The walk's own root says so itself, when the walk reads it.
      if (index == 0 && quietRoot_) return true;
      read_.unread.push_back(readFailureReason(
          "a block of directory " + pathOf(index, ""), offset, blockSize_,
          image_));
      return true;
    }
    bool within = true;
    forEachRecord(block.data(), blockSize_,
                  [&](uint8_t* record, uint32_t at) {
                    within = within && noteRecord(index, offset, record, at);
                  });
    if (!within) return false;
  }
  return true;
}

bool TreeWalk::noteRecord(uint32_t index, uint64_t blockOffset,
                          uint8_t* record, uint32_t offset) {
  if (!isTreeEntry(record)) return true;
  if (++spent_.records > limits_.records) {
    read_.left =
        formatMessage("the image's trees hold more than %llu records",
                      static_cast<unsigned long long>(limits_.records));
    return false;
  }
  const std::string name =
      shownIdentifier(recordIdentifier(record, offset, blockSize_), ucs2_);
  if (record[kFileFlagsOffset] & kDirectoryFlag) {
    return addDirectory(index, record, name);
  }
  const uint64_t start = extentOffset(recordExtent(record), blockSize_);
  if (!wanted_(start)) return true;
  read_.files.push_back({blockOffset, blockSize_, offset, start,
                         recordDataLength(record), pathOf(index, name)});
  return true;
}

bool TreeWalk::addDirectory(uint32_t parent, const uint8_t* record,
                            const std::string& name) {
  const uint64_t start = extentOffset(recordExtent(record), blockSize_);
  // A directory named twice, or one that names an ancestor, is read once.
  if (!visited_->insert(start).second) return true;
  const uint32_t depth = directories_[parent].depth + 1;
  if (depth > limits_.depth) {
    read_.left = formatMessage("its directories nest deeper than %u",
                               static_cast<unsigned>(limits_.depth));
    return false;
  }
  if (++spent_.directories > limits_.directories) {
    read_.left =
        formatMessage("the image's trees hold more than %u directories",
                      static_cast<unsigned>(limits_.directories));
    return false;
  }
  const uint32_t length = recordDataLength(record);
  const uint32_t blocks = length / blockSize_ + (length % blockSize_ != 0);
  directories_.push_back({parent, name, start, blocks, depth});
  queue_.push_back(static_cast<uint32_t>(directories_.size() - 1));
  return true;
}

std::string TreeWalk::pathOf(uint32_t index, const std::string& name) const {
  std::vector<const std::string*> parts;
  for (uint32_t at = index; at != 0; at = directories_[at].parent) {
    parts.push_back(&directories_[at].name);
  }
  return shownPath(parts, name);
}

}  // namespace

bool isTreeEntry(const uint8_t* record) {
  return record[kRecordLengthOffset] >= kRecordHeadSize &&
         record[kIdentifierLengthOffset] != 0 && !isSelfOrParentRecord(record);
}

std::string shownIdentifier(const std::string& stored, bool ucs2) {
  // A supplementary tree without Joliet's escape sequences may still hold
  // UCS-2: a name that starts with a zero byte is read as such.
  const bool wide = ucs2 || (!stored.empty() && stored[0] == '\0' &&
                             stored.size() % 2 == 0);
  if (!wide) return stored.substr(0, stored.find('\0'));
  std::string shown;
  for (size_t i = 0; i + 1 < stored.size(); i += 2) {
    const uint32_t c = static_cast<uint8_t>(stored[i]) << 8 |
                       static_cast<uint8_t>(stored[i + 1]);
    if (c == 0) break;
    // Halves of a pair beyond the first plane are shown one by one: the
    // name is only for the user to recognise.
    appendUtf8(c, &shown);
  }
  return shown;
}

TreeRead readDirectoryTree(ImageFile& image, const RootDirectory& root,
                           bool ucs2,
                           const std::function<bool(uint64_t)>& wanted,
                           std::unordered_set<uint64_t>* visited,
                           TreeSpent* spent, bool quietRoot,
                           const TreeLimits& limits) {
  if (!blockSizeFits(root.blockSize)) return TreeRead();
  TreeWalk walk(image, root.blockSize, ucs2, wanted, visited, spent, limits,
                quietRoot);
  return walk.run(root);
}
