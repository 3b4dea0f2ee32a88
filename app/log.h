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
// ".log") for the rest of the process: it is created when missing, and
// held open from here on, so that the lines go to the file opened here even
// when it is moved or removed.  False, with logging left off, when it
// cannot be written (a read-only folder, something other than a regular
// file, a symbolic link); `why`, when given, then says why.
bool logOpen(const std::string& path, std::string* why = nullptr);

// Appends one time-stamped line for `text`, in one write, so that a line
// lands whole whenever the process dies.  Does nothing before logOpen;
// never reports a failure.  Safe for concurrent callers.
void logWrite(const std::string& text);

// Prints a line feed and `text` on standard output, then logs `text`.
void reportMessage(const std::string& text);

// The log line for `text` at `time`, CR LF included:
// "HH:MM:SS DD.MM.YYYY  #text#\r\n".
std::string formatLogLine(const UtcTime& time, const std::string& text);

// From now on each reason names `image` (as the user gave it) after
// "sievedisc: ": with many runs on one stream, each line tells its own.
// A control character in it shows as "?", so that a line stays one line.
void nameImageInReasons(const std::string& image);

// Writes "sievedisc: ", the image when one is named, and `reason` as one
// line to standard error; never logged.  Where standard output is the same terminal, the line begins
// with a line feed and ends without one, as the console's lines do.
void reportReason(const std::string& reason);
// The same for a reason about `subject` (a file beside the image) rather
// than the image: "sievedisc: SUBJECT: reason".
void reportReasonAbout(const std::string& subject, const std::string& reason);

// The sink the program hands to the walk: every message goes out through
// reportMessage, but a reason through reportReason.
class ReportingSink : public MessageSink {
 public:
  void report(MessageKind kind, const std::string& text) override;
};

#endif  // SIEVEDISC_APP_LOG_H_
