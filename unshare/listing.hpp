// The image listing: archives named on the distribution server's index page.
#pragma once

#include "unshare/sched_compat.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace unshare {

struct IndexEntry {
    std::string name;  // without ".tar"
    std::string size;  // "1.5 MB", "2.0 GB" or "?"
};

// Reads the index page by its two text patterns: quoted links to ".tar"
// files, and a class="length" cell holding the size in bytes shortly after a
// link. The page's order is kept, duplicates included.
std::vector<IndexEntry> parse_index(std::string_view page);

// --list: fetches the index at the base URL and prints the table on standard
// output. Returns the exit status.
int list_images();

}  // namespace unshare
