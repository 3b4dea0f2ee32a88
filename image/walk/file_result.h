// What the work on one file leaves in its directory record.
#ifndef SIEVEDISC_IMAGE_WALK_FILE_RESULT_H_
#define SIEVEDISC_IMAGE_WALK_FILE_RESULT_H_

#include <cstdint>

struct FileResult {
  enum class Record {
    kStore,  // `length` is stored: the new member's, or the old one for a
             // file left as it was
    kErase,  // zero-filled, or its bytes not written whole: 0 is stored
    kKeep,   // the record stays exactly as it was: the file's bytes could
             // not be read (a length of 0 would hide them from every
             // reader), or a damaged file is kept as it is
  };
  Record record;
  uint32_t length;  // with kStore

  static FileResult stored(uint32_t length) { return {Record::kStore, length}; }
  static FileResult erased() { return {Record::kErase, 0}; }
  static FileResult kept() { return {Record::kKeep, 0}; }

  bool operator==(const FileResult& other) const {
    return record == other.record && length == other.length;
  }
};

#endif  // SIEVEDISC_IMAGE_WALK_FILE_RESULT_H_
