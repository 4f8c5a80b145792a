/*
 * Saves a conversation before and after a cut as a numbered pair of files. write_snapshot makes
 * the folder, takes a number from next_snapshot_number, then writes the before file and the after
 * file in that order. When either write fails it warns and returns none; a before file already
 * written stays.
 */
#include "compact/snapshot.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "common/fd.hpp"
#include "common/text.hpp"
#include "compact/files.hpp"
#include "compact/messages.hpp"
#include "libqvutil/qv_platform.hpp"

namespace compact {

namespace {

// The number at the start of a name as "%d" reads it: blanks, a sign, digits.
std::optional<long long> leading_number(std::string_view name) {
    std::size_t at = 0;
    auto value = qv::scan_int(name, &at);
    if (!value) return std::nullopt;
    return std::clamp<long long>(*value, -INT_MAX, INT_MAX);
}

}  // namespace

// Entries that begin with no number, such as "." and "..", are passed over. A folder holding
// 001-before.json and 007-after.json gives 8.
long long next_snapshot_number(const std::string& dir) {
    qv::UniqueDir d(::opendir(dir.c_str()));
    if (!d) return 1;
    std::optional<long long> largest;
    while (struct dirent* e = ::readdir(d.get())) {
        auto n = leading_number(e->d_name);
        if (n && (!largest || *n > *largest)) largest = n;
    }
    // Names with only negative numbers still start the count at 1.
    return largest && *largest >= 1 ? *largest + 1 : 1;
}

std::optional<long long> write_snapshot(const std::string& dir, const Conversation& conv, std::size_t cut,
                                        std::string* after) {
    qv_make_dir(dir);
    long long number = next_snapshot_number(dir);
    std::string before_path = qv::strprintf("%s/%03lld-before.json", dir.c_str(), number);
    std::string after_path = qv::strprintf("%s/%03lld-after.json", dir.c_str(), number);
    std::string err;
    // The full text is a temporary that is freed when this condition ends, before the kept part is
    // rendered.
    if (!replace_file(before_path, render(conv, 0), &err)) {
        std::fprintf(stderr, msg::kWarnCannotWrite, before_path.c_str());
        return std::nullopt;
    }
    *after = render(conv, cut);
    // On failure *after stays filled, so the caller can still write the kept part without
    // rendering it again.
    if (!replace_file(after_path, *after, &err)) {
        std::fprintf(stderr, msg::kWarnCannotWrite, after_path.c_str());
        return std::nullopt;
    }
    return number;
}

}  // namespace compact
