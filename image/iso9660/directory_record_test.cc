/*
 * Checks the record rules on single built records: which ones count as self, parent or named
 * entries, and which are sections of a file in several extents. The first test treats each case
 * alone, while the second feeds one tracker a sequence.
 */
#include "image/iso9660/directory_record.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/iso_builder.h"

namespace {

using testfix::Bytes;
using testfix::directoryRecord;

TEST(DirectoryRecord, SelfAndParentGoByIdentifierWhateverTheLength) {
  struct Case {
    std::string name;
    uint32_t length;
    bool selfOrParent;
    bool named;
  };
  // The two-byte zero identifier shows that the identifier's length counts as well as its first
  // byte.
  const Case cases[] = {
      {std::string(1, '\0'), 34, true, false},
      {std::string(1, '\1'), 34, true, false},
      {std::string(1, '\0'), 102, true, false},  // Rock Ridge
      {std::string(1, '\1'), 102, true, false},
      {std::string("\0\0", 2), 102, false, true},
      {"B", 36, false, true},
      {"B", 34, false, false},  // too short to be a named entry
      {"", 40, false, false},
  };
  for (const Case& c : cases) {
    // One-byte names are traced as numbers, since 0x00 and 0x01 would not show.
    SCOPED_TRACE(c.name.size() == 1 ? std::to_string(c.name[0]) : c.name);
    const Bytes record = directoryRecord(c.name, 20, 5, 0, c.length);
    EXPECT_EQ(isSelfOrParentRecord(record.data()), c.selfOrParent);
    EXPECT_EQ(isNamedEntry(record.data()), c.named);
  }
}

TEST(ExtentSections, FlaggedRecordsAndTheOneAfterUnderTheSameName) {
  struct Step {
    const char* name;
    uint8_t flags;
    bool section;
  };
  // The order matters, as each expectation depends on the step before. The last two steps show
  // that the directory flag plays no part.
  const Step steps[] = {
      {"BIG.GZ;1", 0x80, true},   // first of three
      {"BIG.GZ;1", 0x80, true},
      {"BIG.GZ;1", 0x00, true},   // the last one
      {"BIG.GZ;1", 0x00, false},  // a record after the last is a file again
      {"ODD.GZ;1", 0x80, true},
      {"odd.gz;1", 0x00, false},  // another identifier
      {"DIR", 0x82, true},
      {"DIR", 0x02, true},
  };
  // One tracker for all steps, because it carries the previous flag and identifier over.
  ExtentSections sections;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    const Bytes record = directoryRecord(s.name, 20, 5, s.flags);
    EXPECT_EQ(sections.isSection(record.data(), s.name), s.section);
  }
}

}  // namespace
