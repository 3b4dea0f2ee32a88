// What a run or a preview did, file by file and view by view, for a report
// that a script reads: kept by the walking thread, read once the walk has
// ended.
#ifndef SIEVEDISC_UTIL_RUN_ACCOUNT_H_
#define SIEVEDISC_UTIL_RUN_ACCOUNT_H_

#include <cstdint>
#include <string>
#include <vector>

// One per kind of message a .GZ file of the root ends with.
enum class FileOutcome {
  kThinned,         // its new member was written
  kNothingToDrop,   // left: every record kept, no room to gain
  kDoesNotFit,      // left: the new member is longer
  kErased,          // zeroed and recorded with length 0
  kKeptDamaged,     // left: it does not expand, and was kept
  kReadError,       // left: its bytes could not be read
  kTooLarge,        // left: no memory for it
  kSeveralExtents,  // left: one section of a file in several extents
  kEmpty,           // left: recorded with length 0, nothing to thin
  kDataAfter,       // left: data after its members does not expand
};

struct FileAccount {
  std::string name;  // as the root lists it
  FileOutcome outcome = FileOutcome::kThinned;
  uint32_t oldLength = 0;
  uint32_t newLength = 0;  // what its record holds afterwards
  bool newLengthKnown = true;  // a preview cannot know a new member's
  // Whether its records were counted (it expanded), and what the sieve
  // made of them.
  bool sieved = false;
  uint64_t recordsKept = 0;  // undecodable ones included
  uint64_t recordsDropped = 0;
  uint64_t recordsUndecodable = 0;
};

// Another view of the files: a tree beside the root's, a UDF file system,
// a boot catalog.
struct ViewAccount {
  std::string view;      // "the Joliet tree"
  bool left = false;     // left as it is, as a whole: `why` says why
  uint64_t updated = 0;  // names that took their file's new length
  std::vector<std::string> namesLeft;  // each with why
  std::string why;
};

struct ChecksumAccount {
  std::string checksum;  // what and where
  bool renewed = false;  // made again over the new bytes
  std::string why;       // when it is left
};

struct RunAccount {
  std::vector<FileAccount> files;  // in the walk's order
  std::vector<ViewAccount> views;
  std::vector<ChecksumAccount> checksums;
};

#endif  // SIEVEDISC_UTIL_RUN_ACCOUNT_H_
