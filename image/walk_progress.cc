/*
 * Sums up, from one pass over the directory's blocks, the files and bytes a progress display
 * counts towards, and adds each finished file to the done counters.
 */
#include "image/walk_progress.h"

#include <vector>

void countWalkTotals(ImageFile& image, const RootDirectory& root,
                     RunProgress& progress) {
  uint64_t files = 0;
  uint64_t bytes = 0;
  std::vector<uint8_t> block(root.blockSize);
  ExtentSections sections;
  for (uint32_t k = 0; k < root.blockCount; ++k) {
    // The first block that does not read as entries ends the count; the totals then cover the
    // blocks before it.
    if (readDirectoryBlock(image, root, k, block.data()) !=
        BlockRead::kEntries) {
      break;
    }
    for (const DirectoryEntry& entry :
         namedEntries(block.data(), root.blockSize, sections)) {
      if (entry.kind != DirectoryEntry::Kind::kRewritten) continue;
      ++files;
      bytes += entry.size;
    }
  }
  progress.filesTotal.store(files);
  progress.bytesTotal.store(bytes);
}

void creditFileDone(RunProgress& progress, uint32_t size, uint64_t credited) {
  // Only bytes not credited yet are added: size 1000 with 600 credited adds 400. The test also
  // keeps the unsigned difference from wrapping.
  if (credited < size) {
    progress.bytesDone.fetch_add(size - credited, std::memory_order_relaxed);
  }
  progress.filesDone.fetch_add(1, std::memory_order_relaxed);
}
