#include "image/walk/file_planner.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// What a file is planned to need: a fixed part and some times its bytes,
// shaped as a job's estimate is.
uint64_t expectedFor(uint32_t size) { return uint64_t{size} * 9 + (8u << 20); }

// Files of the given sizes, in the walk's order, each with its own bytes.
class Files {
 public:
  explicit Files(const std::vector<uint32_t>& sizes, ReadGate& gate) {
    for (uint32_t size : sizes) {
      DirectoryEntry entry;
      entry.kind = DirectoryEntry::Kind::kRewritten;
      entry.name = "F" + std::to_string(entries_.size());
      entry.size = size;
      entries_.push_back(entry);
      auto file = std::make_unique<WalkFile>();
      file->entry = &entries_.back();
      file->offset = uint64_t{1} << 32 | entries_.size() << 24;
      file->step = gate.nextStep();
      file->expectedMemory = expectedFor(size);
      files_.push_back(std::move(file));
    }
  }
  WalkFile* operator[](size_t i) { return files_[i].get(); }
  size_t size() const { return files_.size(); }

 private:
  std::deque<DirectoryEntry> entries_;
  std::vector<std::unique_ptr<WalkFile>> files_;
};

std::vector<std::string> startOrder(FilePlanner& planner) {
  std::vector<std::string> order;
  while (WalkFile* file = planner.nextToStart(nullptr)) {
    order.push_back(file->entry->name);
  }
  return order;
}

TEST(FilePlanner, TheCostliestFileStartsFirst) {
  ReadGate gate;
  Files files({1000, 50000, 1000, 9000000, 50000}, gate);
  MemoryBudget budget(kDefaultMemoryBudget);
  FilePlanner planner(16, 8, 64, false, kDefaultMemoryBudget, budget, gate,
                      [] {});
  for (size_t i = 0; i < files.size(); ++i) planner.add(files[i]);
  EXPECT_EQ(startOrder(planner),
            (std::vector<std::string>{"F3", "F1", "F4", "F0", "F2"}));
}

// Later files may fill neither the budget nor the slots the file committed
// next needs.
TEST(FilePlanner, TheFrontKeepsRoomAndASlot) {
  const uint64_t perSmall = expectedFor(1000);
  struct Case {
    const char* name;
    int mostInFlight;
    uint64_t budget;
    std::vector<std::string> starts;
  } const cases[] = {
      // Two later files leave the front its slot; then nothing fits more.
      {"slots", 3, kDefaultMemoryBudget, {"F1", "F2", "F0"}},
      // Room for the front and one more beside it.
      {"budget", 16, 2 * perSmall + perSmall / 2, {"F1", "F0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadGate gate;
    Files files({1000, 1001, 1001, 1001}, gate);
    MemoryBudget budget(c.budget);
    FilePlanner planner(c.mostInFlight, c.mostInFlight, 64, false, c.budget,
                        budget, gate, [] {});
    for (size_t i = 0; i < files.size(); ++i) planner.add(files[i]);
    EXPECT_EQ(startOrder(planner), c.starts);
  }
}

// Files started ahead of the front hold their slots until their turn, so
// only some slots go to them: the rest start in the walk's order, and a
// slot an ahead file gives back goes to the next costliest again.
TEST(FilePlanner, FilesAheadOfTheFrontTakeOnlyTheirShareOfSlots) {
  ReadGate gate;
  Files files({1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009},
              gate);
  MemoryBudget budget(kDefaultMemoryBudget);
  FilePlanner planner(8, 2, 64, false, kDefaultMemoryBudget, budget, gate,
                      [] {});
  for (size_t i = 0; i < files.size(); ++i) planner.add(files[i]);
  EXPECT_EQ(startOrder(planner),
            (std::vector<std::string>{"F9", "F8", "F0", "F1", "F2", "F3", "F4",
                                      "F5"}));
  EXPECT_TRUE(files[9]->ahead);
  EXPECT_FALSE(files[1]->ahead);
  // A slot an ahead file gives back goes to the costliest again.
  planner.committed(files[0]);
  planner.committed(files[9]);
  EXPECT_EQ(startOrder(planner), (std::vector<std::string>{"F7", "F6"}));
  EXPECT_TRUE(files[7]->ahead);
  EXPECT_FALSE(files[6]->ahead);
}

// A later file whose bytes an earlier file will write waits for that write,
// whatever it costs.
TEST(FilePlanner, AFileOverAnEarlierOneWaitsForItsWrite) {
  ReadGate gate;
  Files files({1000, 90000}, gate);
  files[1]->offset = files[0]->offset + 500;
  gate.planWrite(files[0]->step, files[0]->offset, 1000);
  MemoryBudget budget(kDefaultMemoryBudget);
  FilePlanner planner(16, 8, 64, false, kDefaultMemoryBudget, budget, gate,
                      [] {});
  planner.add(files[0]);
  planner.add(files[1]);
  EXPECT_EQ(startOrder(planner), (std::vector<std::string>{"F0"}));
  gate.writeDone(files[0]->step);
  EXPECT_EQ(startOrder(planner), (std::vector<std::string>{"F1"}));
}

// Files that start again give their slots back, and wait in the walk's
// order as if they had never started.
TEST(FilePlanner, FilesThatStartAgainWaitAsBefore) {
  ReadGate gate;
  Files files({1000, 1001, 1002, 1003}, gate);
  MemoryBudget budget(kDefaultMemoryBudget);
  FilePlanner planner(3, 2, 64, false, kDefaultMemoryBudget, budget, gate,
                      [] {});
  for (size_t i = 0; i < files.size(); ++i) planner.add(files[i]);
  EXPECT_EQ(startOrder(planner), (std::vector<std::string>{"F3", "F2", "F0"}));
  // F1 is the front now, with the slot F0 leaves.
  planner.committed(files[0]);
  EXPECT_EQ(startOrder(planner), (std::vector<std::string>{"F1"}));
  for (size_t i : {1, 2, 3}) budget.release(files[i]->setAside);
  planner.startAgain({files[1], files[2], files[3]});
  EXPECT_FALSE(files[2]->started);
  EXPECT_EQ(startOrder(planner), (std::vector<std::string>{"F3", "F2", "F1"}));
}

}  // namespace
