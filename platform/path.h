// Full path names, formed from the name alone.
#ifndef SIEVEDISC_PLATFORM_PATH_H_
#define SIEVEDISC_PLATFORM_PATH_H_

#include <string>

// Forms the full path of `name`: a relative name is joined to the current
// directory (on Windows: to the current drive and directory), and "." and
// ".." parts and repeated separators are folded as text.  The file need not
// exist and links are not followed.  Any length works.  False when no path
// can be formed (an empty name, or no current directory); `why`, when
// given, then says which.
bool fullPathName(const std::string& name, std::string* fullPath,
                  std::string* why = nullptr);

#endif  // SIEVEDISC_PLATFORM_PATH_H_
