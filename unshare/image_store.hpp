// The image store under the runtime home: cached archives in "images",
// unpacked root file systems in "rootfs", per-run work directories in "work".
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <optional>
#include <string>

namespace unshare {

enum class ImageForm { local_archive, named_with_suffix, named };

struct Image {
    ImageForm form = ImageForm::named;
    std::string archive;  // the tar archive to unpack
    std::string rootfs;   // its unpacked root file system
    std::string name;     // the container's host name
};

// How the argument is read: a path when it starts with "." or "/", a file
// name in the store when it ends in ".tar", else a bare image name.
ImageForm image_form(const std::string& arg);

// A store name must stay inside the store: not empty, no ".." component.
bool safe_store_name(const std::string& name);

// The environment variable that gives an image's digest: IMAGE_SHA256_ and
// the name upper-cased, every character but a letter, digit or "_" as "_".
std::string digest_variable(const std::string& name);

// Creates the runtime home and its private folders.
void prepare_home(const std::string& home);

// Derives archive, rootfs and name for arg under the given home. False when
// the derived name would leave the store (reported by the caller).
bool describe_image(const std::string& arg, const std::string& home, Image* out);

// Step 2: resolves arg, downloading a named image that is not cached (its
// digest checked when one is offered or configured) and checking a cached
// one for updates. False after reporting the failure (or on a stop signal).
bool resolve_image(const std::string& arg, Image* out);

// Step 3: unpacks the archive unless its rootfs directory holds an
// unpacking of this very archive (its file identity is kept beside it).
bool prepare_rootfs(const Image& image);

// Unpacks image beside its rootfs directory and renames it into place; the
// caller holds the directory's lock.
bool import_rootfs(const Image& image, const std::string& identity);

// --update <name>, --clean and --rm <name>; each returns the exit status.
// --clean and --rm refuse while a run (of that image) is alive, unless
// force is set.
int update_image(const std::string& name);
int clean_store(bool force);
int remove_image(const std::string& name, bool force);

}  // namespace unshare
