// A file is its data: every record that names the extent a root .GZ file
// starts at, with the length that file recorded before the run, is one of
// its names, whatever tree, directory or session it is in (a hard link, a
// Joliet or UDF name, an earlier session's record, an El Torito boot
// entry), and takes the length the run leaves the file with.
//
// The names are read before the walk's first write, so that the lengths
// they had before the run decide.  Those that follow a file are written
// once the file's bytes are and before the root block that gives the file
// its own new length: a run cut short leaves either the old length in the
// root record (the next run, finding the same bytes, makes the same member
// and the names follow it from there) or every name done.
#ifndef SIEVEDISC_IMAGE_OTHER_NAMES_H_
#define SIEVEDISC_IMAGE_OTHER_NAMES_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "image/iso9660/root_directory.h"
#include "image/udf/udf_volume.h"
#include "platform/file.h"
#include "util/message_sink.h"
#include "util/run_account.h"

class OtherNames {
 public:
  // Reads the root the walk walks, then every tree whole (the trees the
  // descriptors place, those of earlier sessions, the UDF file system)
  // and the boot catalog, keeping the names of the extents of the root's
  // .GZ files.  Why a tree or a directory is left goes to `sink`.
  OtherNames(ImageFile& image, const RootDirectory& root, MessageSink& sink);

  // The walk's file `name`, whose extent starts at byte `start` of the
  // image, recorded `before` and now records `after`: its bytes are
  // written.  Its names that recorded `before` take `after`.
  void follow(const std::string& name, uint64_t start, uint32_t before,
              uint32_t after);

  // Right before the walk writes back the root block at byte `offset`
  // (`block`): writes every name that follows a file and is not written
  // yet, and gives the names in that block their lengths in `block`.
  void beforeRootBlockWrite(uint64_t offset, uint8_t* block);
  // And once it is, or could not be.
  void afterRootBlockWrite(uint64_t offset, bool written);

  // Writes what is still due, whatever the walk's state.
  void flush();

  // After the walk: reports to the sink each name of a file that changed
  // which recorded some other length, and was left.
  void reportLeft();
  // After the walk: per tree, how many names took their file's new
  // length and which were left, and each tree left as a whole.
  std::vector<ViewAccount> account() const;

  // For the preview: the lines that say, per tree, how many names a run
  // would update were the files at `changes` (start, length before)
  // rewritten, and which it would leave and why.
  struct Change {
    std::string name;
    uint64_t start;
    uint32_t before;
  };
  std::vector<std::string> previewLines(
      const std::vector<Change>& changes) const;

 private:
  struct Name {
    enum class Kind { kRecord, kUdfEntry, kBootEntry };
    Kind kind;
    size_t tree;            // into trees_
    std::string path;
    uint64_t blockOffset;   // of the block that holds it
    uint32_t blockSize;
    uint32_t offset;        // in that block
    UdfAddress udf;         // for a UDF entry
    uint64_t start;         // of its extent, in bytes
    uint64_t before;        // bytes; a boot entry's in 512-byte sectors
    bool followed = false;  // takes `target`
    bool written = false;
    uint64_t target = 0;
    // Every length the run gave it before `target` (root hard links of
    // one file each give theirs): what its block may hold by now.
    std::vector<uint64_t> given{};

    bool holdsOneOfItsOwn(uint64_t now) const {
      return now == before || now == target ||
             std::find(given.begin(), given.end(), now) != given.end();
    }
  };

  void readRoot(ImageFile& image, const RootDirectory& root);
  void readIsoTrees(MessageSink& sink);
  void readUdf(MessageSink& sink);
  void readBootCatalog(uint32_t sector);
  bool wanted(uint64_t start) const;
  bool insideFileData(uint64_t blockOffset, uint32_t blockSize) const;
  bool fits(const Name& name) const;
  void addName(Name name);
  uint64_t lengthIn(const Name& name, uint32_t bytes) const;
  bool apply(const Name& name, uint8_t* block) const;
  bool writeBlock(uint64_t blockOffset, uint64_t rootBlock);
  void settleOwed(uint32_t before);
  uint32_t rootIndexOf(uint64_t offset) const;
  std::string leftWhy(const Name& name, const std::string& file,
                      uint32_t before) const;
  std::vector<std::pair<size_t, std::string>> leftNames() const;

  ImageFile& image_;
  MessageSink& sink_;
  UdfVolume udfVolume_;
  std::vector<std::string> trees_;  // their labels
  // The walk's own records, by their byte offset in the image: the walk
  // writes them.
  struct WalkRecord {
    uint64_t start;
    uint32_t before;
  };
  std::map<uint64_t, WalkRecord> walkRecords_;
  // The root's .GZ files by the byte their extent starts at: the lengths
  // they record, and the bytes they cover (never a directory block's).
  std::unordered_map<uint64_t, std::vector<uint32_t>> files_;
  // Start, and the furthest end of any file that starts there or before.
  std::vector<std::pair<uint64_t, uint64_t>> fileData_;
  std::vector<Name> names_;
  // In the order they were read: names are written in that order.
  std::multimap<uint64_t, size_t> byStart_;
  std::map<uint64_t, std::vector<size_t>> byBlock_;
  std::vector<uint64_t> due_;  // blocks with a name to write, in order
  std::unordered_set<uint64_t> dueSet_;
  std::unordered_set<uint32_t> failedRootBlocks_;  // by index
  bool namesCapped_ = false;
  // The walk's root, whose blocks are indexed in walk order.
  RootDirectory root_{};
  // Root blocks still to come that hold names to write with them.
  std::vector<uint64_t> laterDue_;
  // Root records written with their old lengths, to take `length` once
  // root block `waitFor` is written back.
  struct Owed {
    uint64_t block;
    uint64_t record;
    uint32_t length;
    std::vector<uint32_t> waitFor;  // the root blocks, by index
  };
  std::vector<Owed> owed_;
  // Those blocks as last written.
  std::map<uint64_t, std::vector<uint8_t>> rootCopies_;
  // The files that changed, by start: their names, lengths before, after.
  struct Changed {
    std::string name;
    std::vector<uint32_t> before;
    uint32_t after;
  };
  std::map<uint64_t, Changed> changed_;
  std::vector<std::string> notes_;  // for the preview: what is left whole
  // Trees left as a whole: label and why.
  std::vector<std::pair<std::string, std::string>> leftViews_;
};

#endif  // SIEVEDISC_IMAGE_OTHER_NAMES_H_
