#include "unshare/image_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "common/remove_tree.hpp"
#include "common/text.hpp"
#include "unshare/download.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"

namespace unshare {

namespace {

constexpr double kMiB = 1048576.0;

std::optional<long long> file_size(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<long long>(st.st_size);
}

// Removal of unpacked data. The tree is owned by the caller, but a run may
// have left folders without write or search permission (an overlay's work
// folder is one), so permissions are restored on the way down.
void remove_dir(const std::string& path) {
    std::string err;
    qv::remove_tree(path, &err);
}

void check_for_update(const std::string& arg, ImageForm form, long long local) {
    // The check asks for the same address the download uses.
    std::string url = settings().base_url + arg + (form == ImageForm::named ? ".tar" : "");
    auto remote = remote_size(url);
    if (!remote || *remote <= 0 || *remote == local) return;
    report(msg::kUpdateAvailable, arg.c_str(), static_cast<double>(local) / kMiB, static_cast<double>(*remote) / kMiB,
           arg.c_str());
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

bool resolve_image(const std::string& arg, Image* out) {
    std::string home = runtime_home();
    mkdir_p(home);
    mkdir_p(home + "/images");

    if (image_form(arg) == ImageForm::local_archive) {
        struct stat st{};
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
    mkdir_p(img.rootfs.substr(0, img.rootfs.rfind('/')));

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
        *out = std::move(img);
        return true;
    }

    report("%s", msg::kNotCached);
    mkdir_p(img.archive.substr(0, img.archive.rfind('/')));
    std::string url = qv::cut_field(settings().base_url + arg + (img.form == ImageForm::named ? ".tar" : ""), 511);
    if (!download(url, img.archive)) {
        report(msg::kDownloadFailed, arg.c_str());
        report("%s", msg::kUseList);
        return false;
    }
    auto size = file_size(img.archive);
    if (!size || *size < 1024) {
        report("%s", msg::kTooSmall);
        ::unlink(img.archive.c_str());
        return false;
    }
    report(msg::kDownloaded, static_cast<double>(*size) / kMiB);
    *out = std::move(img);
    return true;
}

bool prepare_rootfs(const Image& image) {
    if (is_directory(image.rootfs)) {
        step(3, "%s", msg::kRootfsReady);
        report(msg::kUsingCached, image.rootfs.c_str());
        return true;
    }
    step(3, "%s", msg::kExtracting);
    if (!unpack(image.archive, image.rootfs)) {
        report("%s", msg::kExtractFailed);
        return false;
    }
    report(msg::kExtracted, image.rootfs.c_str());
    return true;
}

int update_image(const std::string& name) {
    if (!safe_store_name(name)) {
        report(msg::kBadUpdateName, name.c_str());
        return 1;
    }
    std::string home = runtime_home();
    std::string images = home + "/images";
    mkdir_p(images);
    std::string archive = qv::cut_field(images + "/" + name + ".tar", kPathMax);
    std::string rootfs = qv::cut_field(home + "/rootfs/" + name, kPathMax);
    ::unlink(archive.c_str());
    if (is_directory(rootfs)) remove_dir(rootfs);
    report(msg::kUpdating, name.c_str());
    mkdir_p(archive.substr(0, archive.rfind('/')));
    if (!download(qv::cut_field(settings().base_url + name + ".tar", 511), archive)) {
        report(msg::kDownloadFailed, name.c_str());
        return 1;
    }
    report("%s", msg::kUpdateExtracting);
    if (!unpack(archive, rootfs)) {
        report(msg::kUpdateExtractFailed, name.c_str());
        return 1;
    }
    report("%s", msg::kUpdated);
    return 0;
}

int clean_store() {
    std::string home = runtime_home();
    std::string rootfs = home + "/rootfs";
    if (is_directory(rootfs)) {
        report(msg::kRemovingRootfs, rootfs.c_str());
        remove_dir(rootfs);
    }
    std::string work = home + "/work";
    if (is_directory(work)) {
        report(msg::kRemovingWork, work.c_str());
        remove_dir(work);
    }
    report("%s", msg::kCleaned);
    return 0;
}

}  // namespace unshare
