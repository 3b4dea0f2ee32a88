// A message sink for tests: keeps every message in order.
#ifndef SIEVEDISC_TESTS_COLLECTING_SINK_H_
#define SIEVEDISC_TESTS_COLLECTING_SINK_H_

#include <string>
#include <vector>

#include "util/message_sink.h"

namespace testfix {

class CollectingSink : public MessageSink {
 public:
  void report(MessageKind kind, const std::string& text) override {
    // A reason goes to standard error, beside the console's lines.
    if (kind == MessageKind::kReason) {
      reasons.push_back(text);
      return;
    }
    kinds.push_back(kind);
    texts.push_back(text);
  }

  // The messages as the program's console shows them: each after a line
  // feed.
  std::string console() const {
    std::string shown;
    for (const std::string& text : texts) shown += "\n" + text;
    return shown;
  }

  std::vector<MessageKind> kinds;
  std::vector<std::string> texts;
  std::vector<std::string> reasons;
};

}  // namespace testfix

#endif  // SIEVEDISC_TESTS_COLLECTING_SINK_H_
