// The text folding behind fullPathName on POSIX, exposed so that tests can
// give it any current directory.
#ifndef SIEVEDISC_PLATFORM_PATH_POSIX_H_
#define SIEVEDISC_PLATFORM_PATH_POSIX_H_

#include <string>

// `name` taken relative to `currentDirectory` unless it is absolute, with
// "." and ".." parts and repeated "/" folded as text.
std::string foldPath(const std::string& currentDirectory,
                     const std::string& name);

#endif  // SIEVEDISC_PLATFORM_PATH_POSIX_H_
