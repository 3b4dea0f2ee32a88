/*
 * Counts the files a walk will work on and their recorded lengths, and tops up the bytes done as
 * each one ends.
 */
#include "image/progress_counts.h"

#include "image/iso9660/root_directory.h"

void countWalkTotals(ImageFile& image, const RootDirectory& root,
                     RunProgress& progress) {
  uint64_t files = 0;
  uint64_t bytes = 0;
  ExtentSections sections;
  forEachTreeBlock(image, root, [&](uint8_t* block, uint64_t) {
    for (const DirectoryEntry& entry :
         namedEntries(block, root.blockSize, sections)) {
      if (entry.kind != DirectoryEntry::Kind::kRewritten &&
          entry.kind != DirectoryEntry::Kind::kEmpty) {
        continue;
      }
      ++files;
      bytes += entry.size;
    }
  });
  progress.filesTotal.store(files);
  progress.bytesTotal.store(bytes);
}

void creditFileDone(RunProgress& progress, uint32_t size, uint64_t credited) {
  // With size 1000 and 930 credited, 70 more are added; without the test a larger credit would
  // wrap and set bytesDone back.
  if (credited < size) {
    progress.bytesDone.fetch_add(size - credited, std::memory_order_relaxed);
  }
  progress.filesDone.fetch_add(1, std::memory_order_relaxed);
}
