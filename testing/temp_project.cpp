/*
 * Gives a test its own directory under the temporary folder and deletes it with the object. The
 * constructor fixes path_, and the other methods build on it through operator/, so they take paths
 * relative to the project. remove_tree() does the deletion and reports no errors.
 */
#include "testing/temp_project.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/io.hpp"

namespace qv::testing {

namespace fs = std::filesystem;

TempProject::TempProject() {
    std::string templ = qv::temp_dir() + "/qv-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    // Resolve symbolic links so paths compare equal to what programs see.
    path_ = fs::canonical(buf.data()).string();
}

TempProject::~TempProject() { remove_tree(path_); }

std::string TempProject::operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

std::string TempProject::write(std::string_view relative, std::string_view content, unsigned mode) const {
    std::string p = *this / relative;
    fs::create_directories(fs::path(p).parent_path());
    std::string err;
    // The chmod afterwards sets the exact mode, which the umask cannot reduce.
    if (!qv::write_file_atomic(p, content, &err, mode)) throw std::runtime_error(err);
    ::chmod(p.c_str(), mode);
    return p;
}

std::string TempProject::read(std::string_view relative) const {
    return qv::read_file(*this / relative).value_or("");
}

bool TempProject::exists(std::string_view relative) const {
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat st{};
    return ::lstat((*this / relative).c_str(), &st) == 0;
}

std::string TempProject::mkdir(std::string_view relative) const {
    std::string p = *this / relative;
    fs::create_directories(p);
    return p;
}

void remove_tree(const std::string& path) {
    std::error_code ec;
    if (fs::remove_all(path, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    // A folder of mode 000 (an overlay's work folder, a test of permissions)
    // stops remove_all: give every folder its permissions back and retry.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links; the second test keeps chmod away from a link's target. The
        // mode is restored before increment() descends into the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(path.c_str(), 0700);
    fs::remove_all(path, ec);
}

}  // namespace qv::testing
