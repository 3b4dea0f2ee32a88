#include "app/exit_status.h"

#include <algorithm>

namespace {

int statusOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::kEntry:
    case MessageKind::kNotice:
    case MessageKind::kReason:
      return kExitDone;
    case MessageKind::kFileFailed:
      return kExitFileFailed;
    case MessageKind::kImageFailed:
      return kExitImageFailed;
  }
  // A kind added later and not weighed here must not pass for success.
  return kExitImageFailed;
}

}  // namespace

void StatusSink::report(MessageKind kind, const std::string& text) {
  // An image that could not be read or written outweighs a file that
  // failed on its own: the image itself needs a look.
  status_ = std::max(status_, statusOf(kind));
  next_.report(kind, text);
}
