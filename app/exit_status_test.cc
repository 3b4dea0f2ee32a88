/*
 * Sends sequences of message kinds through a StatusSink into a collecting sink, then compares the
 * final status and everything passed on.
 */
#include "app/exit_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/collecting_sink.h"

namespace {

using Kind = MessageKind;

TEST(StatusSink, TheWorstMessageDecidesAndEveryMessagePassesOn) {
  struct Case {
    std::vector<Kind> kinds;
    int status;
  };
  // The two failure kinds appear in both orders, each followed by a harmless message, so keeping
  // the first or the last status instead of the highest would fail.
  const Case cases[] = {
      {{}, kExitDone},
      {{Kind::kEntry, Kind::kEntry}, kExitDone},
      {{Kind::kEntry, Kind::kNotice, Kind::kEntry}, kExitDone},
      {{Kind::kEntry, Kind::kFileFailed, Kind::kEntry}, kExitFileFailed},
      {{Kind::kImageFailed}, kExitImageFailed},
      {{Kind::kFileFailed, Kind::kImageFailed, Kind::kNotice},
       kExitImageFailed},
      {{Kind::kImageFailed, Kind::kFileFailed, Kind::kEntry}, kExitImageFailed},
  };
  for (const Case& c : cases) {
    // Fresh sinks per case, because a StatusSink's status never goes down again.
    testfix::CollectingSink next;
    StatusSink sink(next);
    std::vector<std::string> texts;
    for (Kind kind : c.kinds) {
      // Numbering from "message 0" makes a lost or reordered text visible.
      texts.push_back("message " + std::to_string(texts.size()));
      sink.report(kind, texts.back());
    }
    EXPECT_EQ(sink.exitStatus(), c.status) << ::testing::PrintToString(c.kinds);
    EXPECT_EQ(next.kinds, c.kinds);
    EXPECT_EQ(next.texts, texts);
  }
}

}  // namespace
