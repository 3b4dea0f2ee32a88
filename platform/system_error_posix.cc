/*
 * Turns the calling thread's errno into the system's message text.
 */
#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

std::string lastSystemErrorText() { return std::strerror(errno); }
