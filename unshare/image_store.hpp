// The image store under the runtime home: cached archives in "images",
// unpacked root file systems in "rootfs", per-run work directories in "work".
#pragma once

#include "unshare/sched_compat.hpp"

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

// Derives archive, rootfs and name for arg under the given home. False when
// the derived name would leave the store (reported by the caller).
bool describe_image(const std::string& arg, const std::string& home, Image* out);

// Step 2: resolves arg, downloading a named image that is not cached and
// checking a cached one for updates. False after reporting the failure.
bool resolve_image(const std::string& arg, Image* out);

// Step 3: unpacks the archive unless the rootfs directory exists.
bool prepare_rootfs(const Image& image);

// --update <name> and --clean; each returns the exit status.
int update_image(const std::string& name);
int clean_store();

}  // namespace unshare
