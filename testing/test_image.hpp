// Container images for tests: a small busybox root file system packed as a
// tar archive by testing/make-test-image (which scripts can use directly).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

struct TestImageOptions {
    std::string entrypoint;  // script text for /usr/local/bin/quelvane-entrypoint
    std::string gui;         // script text for /entrypoint-gui.sh
    // Host file or folder -> path inside the image.
    std::vector<std::pair<std::string, std::string>> add;
    // Link target -> path inside the image of a symbolic link.
    std::vector<std::pair<std::string, std::string>> links;
    bool device_nodes = false;  // dev/null and dev/zero as real nodes (root only)
};

// The path of the builder script.
std::string test_image_script();

// Builds the archive at out. Throws std::runtime_error when it fails.
void build_test_image(const std::string& out, const TestImageOptions& opts = {});

}  // namespace qv::testing
