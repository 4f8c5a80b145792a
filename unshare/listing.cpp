/*
 * Prints a table of the images a server offers and marks those already on disk. The index page is
 * fetched into a temporary file, read back whole and scanned as plain text for links; each link's
 * position then leads to its size. A failed fetch or read returns 1, after the table's head was
 * printed.
 */
#include "unshare/listing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/io.hpp"
#include "common/text.hpp"
#include "unshare/download.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"

namespace unshare {

namespace {

std::string format_size(std::string_view page, std::size_t link) {
    static constexpr std::string_view kCell = "class=\"length\">";
    std::size_t cell = page.find(kCell, link);
    // A cell 200 or more characters past the link may be another row's, so the size stays unknown.
    if (cell == std::string_view::npos || cell - link >= 200) return "?";
    unsigned long long n = 0;
    // Separators are skipped: "1,048,576" gives 1048576, shown as "1.0 MB", while "-" leaves 0 and
    // gives "?".
    for (std::size_t i = cell + kCell.size(); i < page.size() && page[i] != '<'; ++i) {
        if (page[i] >= '0' && page[i] <= '9') n = n * 10 + static_cast<unsigned>(page[i] - '0');
    }
    if (n > 1073741824ULL) return qv::strprintf("%.1f GB", static_cast<double>(n) / 1073741824.0);
    if (n > 0) return qv::strprintf("%.1f MB", static_cast<double>(n) / 1048576.0);
    return "?";
}

}  // namespace

std::vector<IndexEntry> parse_index(std::string_view page) {
    static constexpr std::string_view kLink = ".tar\"";
    std::vector<IndexEntry> entries;
    std::size_t pos = 0;
    while ((pos = page.find(kLink, pos)) != std::string_view::npos) {
        // Back to the quote or tag end before the name: for "img.tar" len is 7 and the name "img".
        std::size_t start = pos;
        while (start > 0 && page[start - 1] != '"' && page[start - 1] != '>') --start;
        std::size_t len = pos + 4 - start;
        // Names of 1 to 95 characters pass; a bare ".tar" is dropped.
        if (len >= 5 && len <= 99) {
            entries.push_back({std::string(page.substr(start, len - 4)), format_size(page, pos)});
        }
        pos += 8;
        if (pos > page.size()) break;
    }
    return entries;
}

int list_images() {
    std::printf("%s", msg::kListTitle);
    std::printf(msg::kListRow, "NAME", "SIZE", "CACHED");
    std::printf(msg::kListRow, "----", "----", "------");
    // Shows the head before the fetch, which may take a while.
    std::fflush(stdout);

    const std::string& base = settings().base_url;
    // A private temporary file rather than a fixed name in /tmp that another
    // user could plant or read.
    qv::TempFile tmp(qv::temp_dir(), ".qv-unshare-list-");
    if (!tmp.valid() || !fetch_quiet(base, tmp.path())) {
        report(msg::kCannotReach, base.c_str());
        return 1;
    }
    auto page = qv::read_file(tmp.path());
    if (!page) {
        report("%s", msg::kCannotRead);
        return 1;
    }
    std::string images = runtime_home() + "/images";
    mkdir_p(images);
    for (const IndexEntry& e : parse_index(*page)) {
        std::string file = images + "/" + e.name + ".tar";
        struct stat st{};
        // Only existence counts; the file's size is not compared.
        bool cached = ::stat(file.c_str(), &st) == 0;
        std::printf(msg::kListRow, e.name.c_str(), e.size.c_str(), cached ? "yes" : "");
    }
    std::printf(msg::kListHome, runtime_home().c_str());
    return 0;
}

}  // namespace unshare
