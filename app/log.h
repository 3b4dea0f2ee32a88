// The activity log, and reportMessage, the one channel through which the
// program tells the user anything: the console first, then the log.
#ifndef SIEVEDISC_APP_LOG_H_
#define SIEVEDISC_APP_LOG_H_

#include <string>

#include "platform/clock.h"
#include "util/message_sink.h"

// A log line holds at most this many message characters; longer messages
// are cut in the log (the console shows them whole).
constexpr size_t kMaxLoggedMessage = 4072;

// Enables logging to the file at `path` (the image's full path followed by
// ".log") for the rest of the process.  Touches no file: the first line
// written creates it.
void logOpen(const std::string& path);

// Appends one time-stamped line for `text`.  Does nothing before logOpen;
// never reports a failure.  Safe for concurrent callers.
void logWrite(const std::string& text);

// Prints a line feed and `text` on standard output, then logs `text`.
void reportMessage(const std::string& text);

// The log line for `text` at `time`, CR LF included:
// "HH:MM:SS DD.MM.YYYY  #text#\r\n".
std::string formatLogLine(const UtcTime& time, const std::string& text);

// Writes "sievedisc: " and `reason` as one line to standard error; never
// logged.  Where standard output is the same terminal, the line begins
// with a line feed and ends without one, as the console's lines do.
void reportReason(const std::string& reason);

// The sink the program hands to the walk: every message goes out through
// reportMessage, but a reason through reportReason.
class ReportingSink : public MessageSink {
 public:
  void report(MessageKind kind, const std::string& text) override;
};

#endif  // SIEVEDISC_APP_LOG_H_
