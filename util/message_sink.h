// Where the lower layers send what they have to tell the user.  They never
// print: the caller hands them a sink and decides where the texts go (the
// console and the log for the program, a list for a test).
#ifndef SIEVEDISC_UTIL_MESSAGE_SINK_H_
#define SIEVEDISC_UTIL_MESSAGE_SINK_H_

#include <string>

// What a message says about the run, for callers that weigh the outcome.
enum class MessageKind {
  kEntry,        // the listing line of one root entry
  kNotice,       // a file left as it was, the run goes on as planned
  kFileFailed,   // a file zeroed or left unthinned by an error
  kImageFailed,  // the image could not be opened, read or written
  // Why the message before it came about: for the user at hand (standard
  // error), never logged, never on the console's own lines, and of no
  // weight for the status.
  kReason,
};

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Takes one message, whole; `text` has no line feed of its own.
  virtual void report(MessageKind kind, const std::string& text) = 0;
};

#endif  // SIEVEDISC_UTIL_MESSAGE_SINK_H_
