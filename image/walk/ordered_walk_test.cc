// The walk with several workers against the walk with one, on images made
// to catch a read done too early: files over directory blocks, files that
// share or overlap their bytes, many files over many blocks, and budgets
// that make files wait, run alone or run again alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gzcodec/libdeflate_member.h"
#include "image/scan_image.h"
#include "tests/collecting_sink.h"
#include "tests/fake_image_file.h"
#include "tests/image_model.h"
#include "tests/iso_builder.h"
#include "tests/record_fixtures.h"
#include "tests/zlib_fixtures.h"

namespace {

using namespace testfix;

constexpr int32_t kMaxFrequency = 50;

struct WalkRun {
  int result;
  Bytes image;
  std::string console;
  std::vector<MessageKind> kinds;  // what sets the exit status
  // For every read and write over the same bytes, whether the read came
  // first; reads named by position (a file that runs again alone reads its
  // bytes again), writes by their number.
  std::set<std::tuple<uint64_t, uint64_t, int, bool>> readBeforeWrite;
};

std::set<std::tuple<uint64_t, uint64_t, int, bool>> orderOfOverlaps(
    const std::vector<FakeImageFile::Access>& accesses) {
  struct Read {
    uint64_t offset, length;
    size_t at;
  };
  std::vector<Read> reads;
  std::vector<std::pair<size_t, FakeImageFile::Access>> writes;
  for (size_t i = 0; i < accesses.size(); ++i) {
    const FakeImageFile::Access& a = accesses[i];
    if (a.write) {
      writes.push_back({i, a});
    } else {
      reads.push_back({a.offset, a.length, i});
    }
  }
  std::set<std::tuple<uint64_t, uint64_t, int, bool>> order;
  for (const Read& r : reads) {
    for (size_t w = 0; w < writes.size(); ++w) {
      const FakeImageFile::Access& a = writes[w].second;
      if (r.length == 0 || a.length == 0 || r.offset >= a.offset + a.length ||
          a.offset >= r.offset + r.length) {
        continue;
      }
      order.insert(
          {r.offset, r.length, static_cast<int>(w), r.at < writes[w].first});
    }
  }
  return order;
}

WalkRun runWalk(const Bytes& image, int workers,
                uint64_t budget = kDefaultMemoryBudget,
                Allocator& allocator = Allocator::system(),
                Members members = Members()) {
  FakeImageFile file(image);
  file.mayGrow = true;
  WorkerBuffers buffers(allocator);
  JobOptions options;
  options.workers = workers;
  options.memoryBudget = budget;
  options.allocator = &allocator;
  options.chunked = members.chunked;
  options.level = members.level;
  CollectingSink sink;
  const int result = scanImageFile(file, kMaxFrequency, buffers, sink, options);
  return {result, file.bytes, sink.console(), sink.kinds,
          orderOfOverlaps(file.accesses)};
}

void expectSameAsOneWorker(const Bytes& image,
                           uint64_t budget = kDefaultMemoryBudget,
                           Members members = Members()) {
  const WalkRun one =
      runWalk(image, 1, kDefaultMemoryBudget, Allocator::system(), members);
  const ModelRun model = modelRun(image, kMaxFrequency, ImageFaults(), members);
  EXPECT_EQ(one.result, model.result);
  EXPECT_EQ(one.console, model.console);
  EXPECT_TRUE(one.image == model.image);
  for (int workers : {2, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const WalkRun many =
        runWalk(image, workers, budget, Allocator::system(), members);
    EXPECT_EQ(many.result, one.result);
    EXPECT_EQ(many.console, one.console);
    EXPECT_EQ(many.kinds, one.kinds);
    EXPECT_TRUE(many.image == one.image) << "image differs";
    EXPECT_TRUE(many.readBeforeWrite == one.readBeforeWrite)
        << "a read came on the other side of a write over its bytes";
  }
}

void setExtent(Bytes& image, const PlacedEntry& entry, uint64_t offset,
               uint32_t size, uint32_t blockSize) {
  putLittle32(image, entry.recordOffset + 2,
              static_cast<uint32_t>(offset / blockSize));
  putLittle32(image, entry.recordOffset + 10, size);
  putBig32(image, entry.recordOffset + 14, size);
}

Bytes someFile(uint32_t seed) {
  return gzipMember(concat({makeRecords({kRate200, kRate20, kRateTenth}),
                            patterned(10, seed)}),
                    1);
}

TEST(OrderedWalk, ReadsWaitForEarlierWritesOverTheirBytes) {
  struct Case {
    const char* name;
    Bytes image;
  };
  std::vector<Case> cases;
  {
    // The first file of block 1 lies over block 0, which is written back
    // before it is read.
    IsoBuilder b(2048, 2);
    b.addFile("A.GZ;1", someFile(1));
    b.nextRootBlock();
    b.addFile("B.GZ;1", someFile(2));
    b.addFile("C.GZ;1", someFile(3));
    Bytes image = b.build();
    setExtent(image, b.entry(1), b.rootOffset(), 2048, 2048);
    cases.push_back({"file over an earlier directory block", image});
  }
  {
    // A file over the next directory block zeroes it before it is read:
    // the walk ends there.
    IsoBuilder b(2048, 2);
    b.addFile("A.GZ;1", someFile(1));
    b.addFile("B.GZ;1", someFile(2));
    b.nextRootBlock();
    b.addFile("C.GZ;1", someFile(3));
    Bytes image = b.build();
    setExtent(image, b.entry(0), b.rootOffset() + 2048, 2048, 2048);
    cases.push_back({"file over a later directory block", image});
  }
  {
    // B has A's bytes and the member after them: after A's rewrite it
    // sees A's new member and zeros, and keeps only that.
    IsoBuilder b(2048, 1);
    b.addFile("A.GZ;1", someFile(1));
    b.addFile("X.GZ;1", someFile(2));
    b.addFile("B.GZ;1", someFile(3));
    Bytes image = b.build();
    const PlacedEntry a = b.entry(0), x = b.entry(1);
    const uint32_t both =
        static_cast<uint32_t>(x.dataOffset - a.dataOffset) + x.size;
    setExtent(image, b.entry(2), a.dataOffset, both, 2048);
    cases.push_back({"later file over an earlier file and more", image});
    Bytes same = b.build();
    setExtent(same, b.entry(2), a.dataOffset, a.size, 2048);
    cases.push_back({"two files sharing an extent", same});
    Bytes inner = b.build();
    setExtent(inner, b.entry(0), a.dataOffset, both, 2048);
    cases.push_back({"earlier file over a later one", inner});
  }
  {
    // Files in blocks ahead of the one being committed reach back over
    // files of earlier blocks.
    IsoBuilder b(512, 6);
    for (int k = 0; k < 6; ++k) {
      for (int i = 0; i < 5; ++i) {
        b.addFile("F" + std::to_string(k) + std::to_string(i) + ".GZ;1",
                  someFile(10 * k + i));
      }
      b.nextRootBlock();
    }
    Bytes image = b.build();
    for (int k = 1; k < 6; ++k) {
      const PlacedEntry target = b.entry(5 * (k - 1) + 2);
      setExtent(image, b.entry(5 * k + 3), target.dataOffset, target.size, 512);
    }
    cases.push_back({"files over files of earlier blocks", image});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(modelIsTangled(c.image));
    expectSameAsOneWorker(c.image);
  }
}

// Many small blocks, so that the files of many blocks are in flight.
Bytes manyFiles(uint32_t blockSize, int blocks, int perBlock) {
  IsoBuilder b(blockSize, blocks);
  for (int k = 0; k < blocks; ++k) {
    for (int i = 0; i < perBlock; ++i) {
      const std::string name =
          "D" + std::to_string(k) + "_" + std::to_string(i) + ".GZ;1";
      b.addFile(name, i == 2 ? Bytes(100, 7) : someFile(k * 100 + i));
    }
    b.addFile("NOTE.TXT;1", Bytes(3, 't'));
    b.nextRootBlock();
  }
  return b.build();
}

TEST(OrderedWalk, ManyFilesOverManyBlocks) {
  expectSameAsOneWorker(manyFiles(512, 40, 5));
}

// A large file between two small ones: about 5 MB of records that
// compress to a few kilobytes, so that it needs more memory than it is
// expected to before its bytes are seen.
Bytes largeBetweenSmallFiles() {
  Bytes large;
  for (int i = 0; i < 4800; ++i) {
    const Bytes record = makeRecord(i == 7 ? kRate200 : kRate20, 1);
    large.insert(large.end(), record.begin(), record.end());
  }
  IsoBuilder b(2048, 1);
  b.addFile("SMALL1.GZ;1", someFile(1));
  b.addFile("LARGE.GZ;1", gzipMember(large, 9));
  b.addFile("SMALL2.GZ;1", someFile(2));
  return b.build();
}

TEST(OrderedWalk, BudgetsThatMakeFilesWaitOrRunAlone) {
  const Bytes image = largeBetweenSmallFiles();
  struct Case {
    const char* name;
    uint64_t budget;
  } const cases[] = {
      {"every file needs more than all: each runs alone", 1},
      {"one small file at a time; the large one fails beside nothing and "
       "runs again alone",
       9200000},
      {"two small files at once", uint64_t{20} << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameAsOneWorker(image, c.budget);
  }
}

// 30 small files over two blocks, then one of 25 chunks once sieved.
Bytes largestFileLast() {
  Bytes large;
  for (int i = 0; i < 4800; ++i) {
    const Bytes record = makeRecord(i % 3 == 0 ? kRate200 : kRate20, i);
    large.insert(large.end(), record.begin(), record.end());
  }
  IsoBuilder b(2048, 2);
  for (int i = 0; i < 30; ++i) {
    if (i == 20) b.nextRootBlock();
    b.addFile("S" + std::to_string(i) + ".GZ;1", someFile(i));
  }
  b.addFile("LARGE.GZ;1", gzipMember(large, 1));
  return b.build();
}

// The costliest file starts first (FilePlanner's tests), here from the
// end of the walk, while everything seen stays as with one worker,
// whatever the budget lets in at once.
TEST(OrderedWalk, LargestFileLastEndsAsWithOneWorker) {
  const Bytes image = largestFileLast();
  for (uint64_t budget : {kDefaultMemoryBudget, uint64_t{40} << 20,
                          uint64_t{12} << 20, uint64_t{1}}) {
    SCOPED_TRACE(budget);
    expectSameAsOneWorker(image, budget);
  }
}

// The chunks of the large file run on every worker beside the small files;
// the member is the model's in chunks, whatever the workers and however
// tight the budget (each file alone at 1).
TEST(OrderedWalk, ChunkedMembersTheSameForAnyWorkersAndBudget) {
  const Bytes image = largestFileLast();
  for (uint64_t budget : {kDefaultMemoryBudget, uint64_t{12} << 20,
                          uint64_t{1}}) {
    SCOPED_TRACE(budget);
    expectSameAsOneWorker(image, budget, true);
  }
}

// Chunks begun while a file still expands are given up where the room it
// expands into has to move (its last member's length field says little)
// or its members turn out to be followed by data: the file then ends as
// with one worker all the same.
TEST(OrderedWalk, ChunksBegunWhileExpandingGiveWayToWhatTheFileHolds) {
  Bytes records;
  for (int i = 0; i < 4800; ++i) {
    const Bytes record = makeRecord(i % 3 == 0 ? kRate200 : kRate20, i);
    records.insert(records.end(), record.begin(), record.end());
  }
  const Bytes first(records.begin(), records.end() - 2048);
  const Bytes last(records.end() - 2048, records.end());
  IsoBuilder b(2048, 1);
  for (int i = 0; i < 6; ++i) {
    b.addFile("S" + std::to_string(i) + ".GZ;1", someFile(i));
  }
  b.addFile("MOVES.GZ;1", concat({gzipMember(first, 1), gzipMember(last, 1)}));
  b.addFile("AFTER.GZ;1", concat({gzipMember(records, 1), Bytes(40, 0x41)}));
  expectSameAsOneWorker(b.build(), kDefaultMemoryBudget, true);
}

// With --level each worker keeps one compressor for all its files; the
// members are libdeflate's, the same whatever the workers and the budget.
TEST(OrderedWalk, LibdeflateMembersTheSameForAnyWorkersAndBudget) {
  const Bytes image = largestFileLast();
  for (int level : {1, 6, 12}) {
    for (uint64_t budget : {kDefaultMemoryBudget, uint64_t{12} << 20,
                            uint64_t{1}}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", budget " +
                   std::to_string(budget));
      expectSameAsOneWorker(image, budget, Members::atLevel(level));
    }
  }
}

// Files costlier than the small one before a file that needs more than
// the whole budget start before both; their results wait and fill the
// budget, so the large file can start only once they give them back.
TEST(OrderedWalk, LaterResultsMakeRoomForAFileThatNeedsAllTheBudget) {
  IsoBuilder b(2048, 1);
  b.addFile("S0.GZ;1", someFile(1));
  b.addFile("H.GZ;1", gzipMember(testfix::noise(2700000, 1), 1));
  for (int i = 0; i < 8; ++i) {
    b.addFile("L" + std::to_string(i) + ".GZ;1",
              gzipMember(testfix::noise(23000, 10 + i), 1));
  }
  expectSameAsOneWorker(b.build(), uint64_t{40} << 20);
}

// Refuses every block above `largest` bytes, on any thread.
class SizeLimitedAllocator : public Allocator {
 public:
  explicit SizeLimitedAllocator(size_t largest) : largest_(largest) {}
  void* allocate(size_t length) override {
    return length > largest_ ? nullptr : std::malloc(length);
  }
  void release(void* memory) override { std::free(memory); }

 private:
  const size_t largest_;
};

// The memory the walk is given reaches every worker, and a file short of
// it ends as with one worker: left as it was, with its length.
TEST(OrderedWalk, MemoryThatCannotBeHadEndsAsWithOneWorker) {
  const Bytes image = largeBetweenSmallFiles();
  const std::string tooLarge = "is too large for the memory available";
  struct Case {
    const char* name;
    size_t largest;
    int filesLeft;
  } const cases[] = {
      {"none at all", 0, 3},
      {"not for the large file's records", 4500000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SizeLimitedAllocator allocator(c.largest);
    const WalkRun one = runWalk(image, 1, kDefaultMemoryBudget, allocator);
    size_t left = 0;
    for (size_t at = one.console.find(tooLarge); at != std::string::npos;
         at = one.console.find(tooLarge, at + 1)) {
      ++left;
    }
    EXPECT_EQ(left, static_cast<size_t>(c.filesLeft)) << one.console;
    for (int workers : {2, 4}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      const WalkRun many =
          runWalk(image, workers, kDefaultMemoryBudget, allocator);
      EXPECT_EQ(many.result, one.result);
      EXPECT_EQ(many.console, one.console);
      EXPECT_EQ(many.kinds, one.kinds);
      EXPECT_TRUE(many.image == one.image) << "image differs";
    }
  }
}

// Counts what it hands out, on any thread, and refuses past a cap.
class CappedAllocator : public Allocator {
 public:
  explicit CappedAllocator(size_t cap) : cap_(cap) {}
  void* allocate(size_t length) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (length > cap_ - held_) return nullptr;
    void* memory = std::malloc(length);
    if (memory == nullptr) return nullptr;
    sizes_[memory] = length;
    held_ += length;
    peak_ = std::max(peak_, held_);
    return memory;
  }
  void release(void* memory) override {
    if (memory == nullptr) return;
    std::lock_guard<std::mutex> hold(lock_);
    held_ -= sizes_[memory];
    sizes_.erase(memory);
    std::free(memory);
  }
  size_t peak() const { return peak_; }
  size_t held() {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
  }

 private:
  const size_t cap_;
  std::mutex lock_;
  std::map<void*, size_t> sizes_;
  size_t held_ = 0;
  size_t peak_ = 0;
};

// A worker's compressor for --level takes its bytes from the worker's
// memory beside its buffers: where they are not there the file is left,
// short of memory, as any file; where they are, it is thinned; and every
// byte is given back once the walk is done.
TEST(OrderedWalk, TheCompressorsMemoryCountsWithTheWorkers) {
  IsoBuilder b(2048, 1);
  b.addFile("ONE.GZ;1", someFile(3));
  const Bytes image = b.build();
  const uint64_t compressor = libdeflateCompressorBytes(12);
  ASSERT_GT(compressor, uint64_t{1} << 20);
  CappedAllocator zlib(~size_t{0});
  runWalk(image, 1, kDefaultMemoryBudget, zlib);
  const std::string tooLarge = "too large for the memory available";
  CappedAllocator without(zlib.peak() + compressor / 2);
  const WalkRun shortOfIt = runWalk(image, 1, kDefaultMemoryBudget, without,
                                    Members::atLevel(12));
  EXPECT_NE(shortOfIt.console.find(tooLarge), std::string::npos)
      << shortOfIt.console;
  EXPECT_TRUE(shortOfIt.image == image);
  CappedAllocator with(zlib.peak() + compressor + (2u << 20));
  const WalkRun thinned = runWalk(image, 1, kDefaultMemoryBudget, with,
                                  Members::atLevel(12));
  EXPECT_EQ(thinned.console.find(tooLarge), std::string::npos)
      << thinned.console;
  EXPECT_GE(with.peak(), compressor);
  EXPECT_EQ(with.held(), 0u);
}

// A file short of memory beside others runs again alone in no more memory
// than one worker gives it: with just enough for one worker, it is
// rewritten whatever the number of workers.
TEST(OrderedWalk, FileRunAgainAloneNeedsNoMoreMemoryThanWithOneWorker) {
  IsoBuilder b(2048, 1);
  b.addFile("ONE.GZ;1", someFile(3));
  const Bytes image = b.build();
  CappedAllocator measure(~size_t{0});
  const WalkRun one = runWalk(image, 1, kDefaultMemoryBudget, measure);
  ASSERT_EQ(one.console.find("too large"), std::string::npos) << one.console;
  for (int workers : {2, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    // Room for a few block heads beside what one worker held.
    CappedAllocator tight(measure.peak() + 256);
    const WalkRun many = runWalk(image, workers, kDefaultMemoryBudget, tight);
    EXPECT_EQ(many.console, one.console);
    EXPECT_TRUE(many.image == one.image) << "image differs";
  }
}

}  // namespace
