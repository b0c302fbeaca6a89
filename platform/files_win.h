// What the Windows result file hands to the system, for tests that cannot
// see it otherwise: wine has no MAX_PATH limit, so a path that Windows
// refuses in its plain form is written there all the same.
#ifndef PAGEPACK_PLATFORM_FILES_WIN_H_
#define PAGEPACK_PLATFORM_FILES_WIN_H_

#include <string>

namespace pagepack {

// `path` as it goes to the system: as given while its full path (relative
// paths are taken from the current folder, GetFullPathNameW) stays shorter
// than MAX_PATH by a margin for the temporary file's name; else that full
// path in its extended form, \\?\ before it (\\?\UNC\ for a share), which
// Windows takes up to 32767 units long. A path already in the extended form
// is given as it is.
// Example: "saved\\p.htm" in a folder of 250 units ->
// "\\\\?\\C:\\...\\saved\\p.htm"
std::wstring SystemPath(const std::wstring& path);

// The message of a replace that the system kept refusing because another
// program had the file open.
inline constexpr char kFileInUse[] =
    "The file is in use by another program: close it and run again";

}  // namespace pagepack

#endif  // PAGEPACK_PLATFORM_FILES_WIN_H_
