// Removing a directory tree in-process, the way "rm -rf" does, but also where
// a run left folders without read, write or search permission for their
// owner (an overlay's work folder keeps one of mode 000).
#pragma once

#include <string>

namespace qv {

// Removes path and everything below it. Symbolic links are removed, never
// followed; the walk does not cross into other mounted file systems. A
// missing path is success. On failure err names the first entry that could
// not be removed and why; the walk still removes what it can.
bool remove_tree(const std::string& path, std::string* err = nullptr);

}  // namespace qv
