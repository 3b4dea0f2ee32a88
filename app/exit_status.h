// The process's exit status: what a script needs to tell a finished run
// from one that needs a look.
#ifndef SIEVEDISC_APP_EXIT_STATUS_H_
#define SIEVEDISC_APP_EXIT_STATUS_H_

#include <string>

#include "util/message_sink.h"

// Every .GZ file thinned, or left as it was because it would not fit.
constexpr int kExitDone = 0;
// The walk completed, but some file was erased or left unthinned by an
// error.
constexpr int kExitFileFailed = 1;
// The image could not be named, opened, read or written.
constexpr int kExitImageFailed = 2;
// The command line could not be used; 255 as the shell sees it.
constexpr int kExitUnusable = -1;

// Passes every message on to `next`, unchanged and in order, and keeps
// the worst status the messages tell of.  `next` must outlive the sink.
class StatusSink : public MessageSink {
 public:
  explicit StatusSink(MessageSink& next) : next_(next) {}
  void report(MessageKind kind, const std::string& text) override;
  // kExitDone, kExitFileFailed or kExitImageFailed.
  int exitStatus() const { return status_; }

 private:
  MessageSink& next_;
  int status_ = kExitDone;
};

#endif  // SIEVEDISC_APP_EXIT_STATUS_H_
