// Container images for tests: a small busybox root file system packed as a
// tar archive by testing/make-test-image (which scripts can use directly),
// the Debian image and the user with subordinate ids that container tests
// use. Running as an unprivileged user is in testing/run_binary.hpp.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_binary.hpp"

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

// The Debian test image (a minbase bookworm root file system as a tar
// archive), built once per machine by testing/make-debian-image; empty when
// it cannot be had here (not root, no debootstrap), with *why saying why.
std::string debian_image(std::string* why);

// What runs of quelvane-unshare left under "work" of a runtime home: every
// entry but the spare folders it keeps for later runs.
std::vector<std::string> unshare_leftovers(const std::string& runtime_home);

// The user with a subordinate id range that container tests run as,
// created once per machine by testing/make-test-user; its uid, or none.
std::optional<unsigned> subordinate_user();

}  // namespace qv::testing
