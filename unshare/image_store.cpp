#include "unshare/image_store.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/io.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "unshare/download.hpp"
#include "unshare/id_map.hpp"
#include "unshare/kept_user_ns.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"
#include "unshare/signals.hpp"
#include "unshare/work_dirs.hpp"

namespace unshare {

namespace {

constexpr double kMiB = 1048576.0;

std::optional<long long> file_size(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<long long>(st.st_size);
}

std::string parent_of(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}
std::string base_of(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// ".<name of path><suffix>": the names of the store's files beside an entry.
std::string hidden_name(const std::string& path, const char* suffix) {
    std::string name(1, '.');
    name.append(base_of(path)).append(suffix);
    return name;
}

// Beside a rootfs directory: "<parent>/.<name><suffix>", the store's own
// files about it (where it came from, its lock, unpackings under way).
std::string beside(const std::string& rootfs, const char* suffix) {
    return parent_of(rootfs) + "/" + hidden_name(rootfs, suffix);
}

// What an unpacked tree was made from: the archive's file identity, so a
// changed, replaced or other archive of the same name is unpacked anew.
std::string archive_identity(const std::string& archive) {
    struct stat st {};
    if (::stat(archive.c_str(), &st) != 0) return {};
    return qv::strprintf("%llu %llu %lld %lld.%09ld\n", static_cast<unsigned long long>(st.st_dev),
                         static_cast<unsigned long long>(st.st_ino), static_cast<long long>(st.st_size),
                         static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

void check_for_update(const std::string& arg, ImageForm form, long long local) {
    // The check asks for the same address the download uses.
    std::string url = settings().base_url + arg + (form == ImageForm::named ? ".tar" : "");
    auto remote = remote_size(url);
    if (!remote || *remote <= 0 || *remote == local) return;
    report(msg::kUpdateAvailable, arg.c_str(), static_cast<double>(local) / kMiB,
           static_cast<double>(*remote) / kMiB, arg.c_str());
}

// The digest the environment gives for an image, "" when none; false after
// reporting a value that is no digest.
bool configured_digest(const std::string& name, std::string* out) {
    std::string var = digest_variable(name);
    const char* v = std::getenv(var.c_str());
    out->clear();
    if (!v || !*v) return true;
    *out = qv::parse_sha256_text(v);
    if (out->empty()) {
        report(msg::kDigestInvalid, var.c_str());
        return false;
    }
    return true;
}

// The digest of an archive the store has checked, kept beside it.
std::string recorded_digest(const std::string& archive) {
    return qv::parse_sha256_text(qv::read_file(archive + ".sha256").value_or(""));
}

void record_digest(const std::string& archive, const std::string& digest) {
    std::string err;
    if (digest.empty())
        ::unlink((archive + ".sha256").c_str());
    else
        qv::write_file_atomic(archive + ".sha256", digest + "\n", &err, 0600);
}

// Runs check_size only on the run path, which also reports the size.
// Fetches url into a temporary file beside archive, checks its size and
// digest, and only then renames it into place: an interrupted or refused
// download never passes for a cached image.
bool fetch_image(const std::string& url, const std::string& archive, const std::string& name,
                 bool check_size) {
    mkdir_p(parent_of(archive));
    std::string want;
    if (!configured_digest(name, &want)) return false;
    qv::TempFile part(parent_of(archive), hidden_name(archive, ".part-"));
    if (!part.valid()) {
        report(msg::kDownloadError, url.c_str(), std::strerror(part.err_no()));
        return false;
    }
    part.close_fd();
    if (!download(url, part.path())) return false;
    auto size = file_size(part.path());
    if (check_size && (!size || *size < 1024)) {
        report("%s", msg::kTooSmall);
        return false;
    }
    bool from_server = false;
    if (want.empty()) {
        qv::TempFile sum(parent_of(archive), hidden_name(archive, ".sha256-"));
        if (sum.valid() && fetch_optional(url + ".sha256", sum.path())) {
            want = qv::parse_sha256_text(qv::read_file(sum.path()).value_or(""));
            from_server = !want.empty();
        }
    }
    if (stop_signal()) return false;
    std::string got, err;
    if (!want.empty()) {
        if (!qv::file_sha256(part.path(), &got, &err)) {
            report(msg::kDigestError, err.c_str());
            return false;
        }
        if (got != want) {
            report(msg::kDigestMismatch, name.c_str(), want.c_str(), got.c_str());
            return false;
        }
        report(msg::kDigestOk, got.c_str(),
               from_server ? (base_of(url) + ".sha256").c_str() : digest_variable(name).c_str());
    } else {
        report(msg::kNoDigest, name.c_str(), (base_of(url) + ".sha256").c_str(),
               digest_variable(name).c_str());
    }
    if (!part.commit_to(archive)) {
        report(msg::kDownloadError, url.c_str(), std::strerror(errno));
        return false;
    }
    record_digest(archive, got);
    if (size && check_size) report(msg::kDownloaded, static_cast<double>(*size) / kMiB);
    return true;
}

// A cached named image: checked again when the environment names a digest
// it was not checked against; otherwise said when it never had one.
bool check_cached_digest(const Image& img) {
    std::string want;
    if (!configured_digest(img.name, &want)) return false;
    std::string have = recorded_digest(img.archive);
    if (want.empty()) {
        if (have.empty()) report(msg::kRanWithoutDigest, img.name.c_str(), digest_variable(img.name).c_str());
        return true;
    }
    if (have == want) return true;
    std::string got, err;
    if (!qv::file_sha256(img.archive, &got, &err)) {
        report(msg::kDigestError, err.c_str());
        return false;
    }
    if (got != want) {
        report(msg::kDigestMismatch, img.name.c_str(), want.c_str(), got.c_str());
        report(msg::kRunUpdate, img.name.c_str());
        return false;
    }
    record_digest(img.archive, got);
    return true;
}

// Takes the lock of one rootfs directory, waiting for another process that
// unpacks the same image; a stop signal ends the wait.
qv::UniqueFd lock_rootfs(const std::string& rootfs) {
    qv::UniqueFd fd(::open(beside(rootfs, ".lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return fd;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK || stop_signal()) return qv::UniqueFd();
        poll_with_wake(nullptr, 0, 100);
    }
    return fd;
}

// Leftovers beside rootfs: unpackings that never finished (always, under
// the lock) and replaced trees (once no run can still use them).
void sweep_beside(const std::string& rootfs, bool replaced_too) {
    std::string parent = parent_of(rootfs);
    std::string prefix_new = hidden_name(rootfs, ".new-");
    std::string prefix_old = hidden_name(rootfs, ".old-");
    qv::UniqueDir dir(::opendir(parent.c_str()));
    if (!dir) return;
    std::vector<std::string> doomed;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (qv::starts_with(name, prefix_new) || (replaced_too && qv::starts_with(name, prefix_old)))
            doomed.push_back(parent + "/" + name);
    }
    for (const std::string& path : doomed) remove_mapped_tree(path);
}

bool no_live_runs() {
    return live_runs(runtime_home() + "/work").empty();
}

int remove_device_node(const char* path, const struct stat* st, int, FTW*) {
    if (S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode)) ::unlink(path);
    return 0;
}

}  // namespace

ImageForm image_form(const std::string& arg) {
    if (!arg.empty() && (arg[0] == '.' || arg[0] == '/')) return ImageForm::local_archive;
    if (arg.size() >= 5 && qv::ends_with(arg, ".tar")) return ImageForm::named_with_suffix;
    return ImageForm::named;
}

bool safe_store_name(const std::string& name) {
    if (name.empty()) return false;
    for (const std::string& part : qv::split(name, '/')) {
        if (part == "..") return false;
    }
    return true;
}

std::string digest_variable(const std::string& name) {
    std::string var = "IMAGE_SHA256_";
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        var += std::isalnum(u) && u < 128 ? static_cast<char>(std::toupper(u)) : '_';
    }
    return var;
}

bool describe_image(const std::string& arg, const std::string& home, Image* out) {
    Image img;
    img.form = image_form(arg);
    std::string rootfs_dir = home + "/rootfs";
    switch (img.form) {
        case ImageForm::local_archive: {
            img.archive = arg;
            std::size_t slash = arg.rfind('/');
            std::string stem = qv::cut_field(slash == std::string::npos ? arg : arg.substr(slash + 1), 127);
            std::size_t tar = stem.find(".tar");
            if (tar != std::string::npos) stem.resize(tar);
            // "x/..", "./" or "/.tar" would make the store's rootfs folder
            // itself (or its parent) the root file system.
            if (stem.empty() || stem == "." || stem == "..") return false;
            img.name = stem;
            img.rootfs = rootfs_dir + "/" + stem;
            break;
        }
        case ImageForm::named_with_suffix:
        case ImageForm::named:
            if (!safe_store_name(arg)) return false;
            img.name = arg;
            img.archive = home + "/images/" + arg + (img.form == ImageForm::named ? ".tar" : "");
            img.rootfs = rootfs_dir + "/" + arg;
            break;
    }
    img.archive = qv::cut_field(img.archive, kPathMax);
    img.rootfs = qv::cut_field(img.rootfs, kPathMax);
    *out = std::move(img);
    return true;
}

void prepare_home(const std::string& home) {
    mkdir_p(home);
    for (const char* sub : {"/images", "/rootfs", "/work"}) ensure_private_dir(home + sub);
}

bool resolve_image(const std::string& arg, Image* out) {
    std::string home = runtime_home();
    prepare_home(home);

    if (image_form(arg) == ImageForm::local_archive) {
        struct stat st {};
        if (::stat(arg.c_str(), &st) != 0) {
            report(msg::kFileNotFound, arg.c_str());
            return false;
        }
    }
    Image img;
    if (!describe_image(arg, home, &img)) {
        report(msg::kBadName, arg.c_str());
        return false;
    }
    mkdir_p(parent_of(img.rootfs));

    if (img.form == ImageForm::local_archive) {
        report(msg::kLocalTar, arg.c_str());
        *out = std::move(img);
        return true;
    }

    if (auto size = file_size(img.archive)) {
        if (*size > 0)
            report(msg::kCachedSize, arg.c_str(), static_cast<double>(*size) / kMiB);
        else
            report(msg::kCached, arg.c_str());
        check_for_update(arg, img.form, *size);
        if (!check_cached_digest(img)) return false;
        *out = std::move(img);
        return true;
    }

    report("%s", msg::kNotCached);
    std::string url =
        qv::cut_field(settings().base_url + arg + (img.form == ImageForm::named ? ".tar" : ""), 511);
    if (!fetch_image(url, img.archive, img.name, true)) {
        if (stop_signal()) return false;
        report(msg::kDownloadFailed, arg.c_str());
        report("%s", msg::kUseList);
        return false;
    }
    *out = std::move(img);
    return true;
}

bool prepare_rootfs(const Image& image) {
    std::string identity = archive_identity(image.archive);
    std::string stamp = beside(image.rootfs, ".source");
    auto ready = [&] {
        return !identity.empty() && is_directory(image.rootfs) &&
               qv::read_file(stamp).value_or("") == identity;
    };
    if (!ready()) {
        qv::UniqueFd lock = lock_rootfs(image.rootfs);
        if (!lock) {
            if (!stop_signal())
                report(msg::kLockFailed, beside(image.rootfs, ".lock").c_str(), std::strerror(errno));
            return false;
        }
        // Another run may have unpacked it while this one waited.
        if (!ready()) {
            step(3, "%s", msg::kExtracting);
            if (!import_rootfs(image, identity)) {
                if (!stop_signal()) report("%s", msg::kExtractFailed);
                return false;
            }
            report(msg::kExtracted, image.rootfs.c_str());
            return true;
        }
    }
    step(3, "%s", msg::kRootfsReady);
    report(msg::kUsingCached, image.rootfs.c_str());
    return true;
}

bool import_rootfs(const Image& image, const std::string& identity) {
    sweep_beside(image.rootfs, no_live_runs());
    // Unpacked beside its place and renamed into it only when tar
    // succeeded: a failed or interrupted unpacking never passes for a
    // cached root file system.
    std::string tmp = beside(image.rootfs, ".new-XXXXXX");
    if (identity.empty() || !::mkdtemp(tmp.data())) {
        report(msg::kTarFailed, 2);
        return false;
    }
    if (!unpack(image.archive, tmp)) {
        remove_mapped_tree(tmp);
        return false;
    }
    // Root could create device nodes anywhere in the tree; none is kept
    // in the cache.
    if (::geteuid() == 0) ::nftw(tmp.c_str(), remove_device_node, 64, FTW_PHYS | FTW_MOUNT);
    std::string stamp = beside(image.rootfs, ".source");
    ::unlink(stamp.c_str());
    if (is_directory(image.rootfs)) {
        // A run may still use the tree it replaces: it moves aside and goes
        // once no run is left.
        std::string old = beside(image.rootfs, ".old-XXXXXX");
        if (!::mkdtemp(old.data()) || ::rename(image.rootfs.c_str(), old.c_str()) != 0)
            remove_mapped_tree(image.rootfs);
    }
    std::string err;
    if (::rename(tmp.c_str(), image.rootfs.c_str()) != 0 ||
        !qv::write_file_atomic(stamp, identity, &err, 0600)) {
        remove_mapped_tree(tmp);
        return false;
    }
    if (no_live_runs()) sweep_beside(image.rootfs, true);
    return true;
}

int update_image(const std::string& name) {
    if (!safe_store_name(name)) {
        report(msg::kBadUpdateName, name.c_str());
        return 1;
    }
    std::string home = runtime_home();
    prepare_home(home);
    Image img;
    describe_image(name, home, &img);
    img.archive = qv::cut_field(home + "/images/" + name + ".tar", kPathMax);
    report(msg::kUpdating, name.c_str());
    if (!fetch_image(qv::cut_field(settings().base_url + name + ".tar", 511), img.archive, name, false)) {
        if (int sig = stop_signal()) return 128 + sig;
        report(msg::kDownloadFailed, name.c_str());
        return 1;
    }
    report("%s", msg::kUpdateExtracting);
    mkdir_p(parent_of(img.rootfs));
    qv::UniqueFd lock = lock_rootfs(img.rootfs);
    if (!lock || !import_rootfs(img, archive_identity(img.archive))) {
        if (int sig = stop_signal()) return 128 + sig;
        report(msg::kUpdateExtractFailed, name.c_str());
        return 1;
    }
    report("%s", msg::kUpdated);
    return 0;
}

namespace {

// Lists the runs that keep a removal from going ahead; true when there are
// none (or --force was given).
bool nothing_running(const std::vector<LiveRun>& runs, bool force) {
    if (runs.empty()) return true;
    report(msg::kRunsAlive, runs.size());
    for (const LiveRun& r : runs) report(msg::kRunAlive, r.pid, r.rootfs.c_str(), r.work_dir.c_str());
    if (force) {
        report("%s", msg::kForced);
        return true;
    }
    report("%s", msg::kUseForce);
    return false;
}

}  // namespace

int clean_store(bool force) {
    std::string home = runtime_home();
    std::string rootfs = home + "/rootfs";
    std::string work = home + "/work";
    if (!nothing_running(live_runs(work), force)) return 1;
    if (is_directory(rootfs)) {
        report(msg::kRemovingRootfs, rootfs.c_str());
        remove_mapped_tree(rootfs);
    }
    if (is_directory(work)) {
        report(msg::kRemovingWork, work.c_str());
        remove_mapped_tree(work);
    }
    end_keeper(home);
    report("%s", msg::kCleaned);
    return 0;
}

int remove_image(const std::string& name, bool force) {
    if (!safe_store_name(name) || image_form(name) == ImageForm::local_archive) {
        report(msg::kBadUpdateName, name.c_str());
        return 1;
    }
    std::string home = runtime_home();
    Image img;
    describe_image(name, home, &img);
    bool has_archive = file_size(img.archive).has_value();
    bool has_rootfs = is_directory(img.rootfs);
    if (!has_archive && !has_rootfs) {
        report(msg::kNoSuchImage, name.c_str(), home.c_str());
        return 1;
    }
    std::vector<LiveRun> users;
    for (LiveRun& r : live_runs(home + "/work")) {
        if (r.rootfs == img.rootfs) users.push_back(std::move(r));
    }
    if (!nothing_running(users, force)) return 1;
    ::unlink(img.archive.c_str());
    ::unlink((img.archive + ".sha256").c_str());
    ::unlink(beside(img.rootfs, ".source").c_str());
    if (has_rootfs) remove_mapped_tree(img.rootfs);
    sweep_beside(img.rootfs, users.empty());
    ::unlink(beside(img.rootfs, ".lock").c_str());
    report(msg::kRemovedImage, name.c_str());
    return 0;
}

}  // namespace unshare
