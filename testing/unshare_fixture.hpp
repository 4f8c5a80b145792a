// What the end-to-end tests of quelvane-unshare share: a runtime home, a
// loopback server holding the images, the busybox test image, and running
// the built program as root or as an unprivileged user.
#pragma once

#include "unshare/sched_compat.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/io.hpp"
#include "common/text.hpp"
#include "testing/http_file_server.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/test_image.hpp"
#include "testing/wait.hpp"

namespace unshare::e2e {

namespace fs = std::filesystem;
using qv::testing::Invocation;
using qv::testing::Outcome;

// The plain busybox image, built once per test program.
inline const std::string& base_image() {
    static qv::testing::TempProject dir;  // removed when the test program ends
    static std::string path = [] {
        std::string p = dir / "base.tar";
        qv::testing::build_test_image(p);
        return p;
    }();
    return path;
}

inline std::string mb(long long bytes) { return qv::strprintf("%.1f MB", static_cast<double>(bytes) / 1048576.0); }

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One runtime home with its own image server. With unprivileged = true every
// run happens as the unprivileged test user, which owns the home.
struct Env {
    qv::testing::TempProject p;
    bool unprivileged;
    unsigned uid;  // who runs: 0, or the unprivileged user's id
    std::string user_dir, home, srv;
    std::unique_ptr<qv::testing::HttpFileServer> server;

    explicit Env(bool unprivileged_user = false)
        : Env(unprivileged_user ? qv::testing::kUnprivilegedId : 0u, 0) {}
    // Runs as the user with that id (0: root).
    Env(unsigned as_uid, int) : unprivileged(as_uid != 0), uid(as_uid) {
        user_dir = p.mkdir("user");
        home = user_dir + "/home";
        srv = p.mkdir("srv");
        server = std::make_unique<qv::testing::HttpFileServer>(srv);
        if (unprivileged) qv::testing::give_to_unprivileged(user_dir, uid);
    }
    ~Env() {
        // Every run removes its work directory, whatever happened.
        EXPECT_TRUE(work_dirs().empty()) << "work directories left behind";
    }

    std::string image_url() const { return server->url("/"); }

    // Puts an image on the server (the plain one unless opts ask for more).
    std::string serve(const std::string& file, const qv::testing::TestImageOptions* opts = nullptr) {
        std::string dest = srv + "/" + file;
        if (opts)
            qv::testing::build_test_image(dest, *opts);
        else
            fs::copy_file(base_image(), dest, fs::copy_options::overwrite_existing);
        return dest;
    }

    // A folder of the user (owned by the unprivileged user when it runs).
    std::string user_folder(const std::string& name) {
        std::string d = user_dir + "/" + name;
        fs::create_directories(d);
        if (unprivileged) qv::testing::give_to_unprivileged(d, uid);
        return d;
    }

    std::vector<std::string> work_dirs() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home + "/work", ec)) out.push_back(e.path());
        return out;
    }

    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> v{qv::testing::bin_path("quelvane-unshare")};
        v.insert(v.end(), args.begin(), args.end());
        return unprivileged ? qv::testing::as_unprivileged(v, uid) : v;
    }

    std::map<std::string, std::optional<std::string>> env() const {
        return {{"QUELVANE_HOME", home}, {"IMAGE_BASE_URL", image_url()}, {"HOME", user_dir}};
    }

    Outcome run(const std::vector<std::string>& args, Invocation how = {}) {
        auto v = argv(args);
        how.args.assign(v.begin() + 1, v.end());
        for (const auto& [k, val] : env()) how.env.emplace(k, val);
        if (how.cwd.empty()) how.cwd = p.path();
        Outcome o = qv::testing::run_bin(v[0], how);
        EXPECT_FALSE(o.timed_out);
        EXPECT_TRUE(work_dirs().empty()) << o.err;
        return o;
    }
};

// Runs on the Debian test image as root (uid 0) or as the user with a
// subordinate range. The unpacked image is shared: one runtime home per
// user under the machine's test cache, so tests unpack it once, not once
// each. Tests that need a fresh unpacking use an Env of their own.
struct Debian {
    std::string image;  // the archive
    unsigned uid = 0;
    std::string home;
    qv::testing::TempProject p;  // the test's own folders

    // Skips the test (returns false) where the image or the user cannot be
    // had.
    bool setup(bool subordinate_user) {
        std::string why;
        image = qv::testing::debian_image(&why);
        if (image.empty()) {
            ADD_FAILURE() << why;
            return false;
        }
        if (subordinate_user) {
            auto u = qv::testing::subordinate_user();
            if (!u) {
                ADD_FAILURE() << "no user with a subordinate range";
                return false;
            }
            uid = *u;
        }
        std::string base = image.substr(0, image.rfind('/')) + "/homes";
        fs::create_directories(base);
        home = base + "/" + std::to_string(uid);
        fs::create_directories(home);
        ::chown(home.c_str(), uid, uid);
        ::chmod(home.c_str(), 0700);
        ::chmod(p.path().c_str(), 0755);
        return true;
    }

    // A folder of the test that the user owns.
    std::string folder(const std::string& name) {
        std::string d = p.mkdir(name);
        qv::testing::give_to_unprivileged(d, uid);
        return d;
    }

    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> v{qv::testing::bin_path("quelvane-unshare"), image};
        v.insert(v.end(), args.begin(), args.end());
        return uid ? qv::testing::as_unprivileged(v, uid) : v;
    }
    std::vector<std::string> argv_with_options(const std::vector<std::string>& options,
                                               const std::vector<std::string>& args) const {
        std::vector<std::string> v{qv::testing::bin_path("quelvane-unshare")};
        v.insert(v.end(), options.begin(), options.end());
        v.push_back(image);
        v.insert(v.end(), args.begin(), args.end());
        return uid ? qv::testing::as_unprivileged(v, uid) : v;
    }
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"QUELVANE_HOME", home}, {"HOME", p.path()}};
    }
    Outcome run(const std::vector<std::string>& args, int timeout_ms = 300000) const {
        auto v = argv(args);
        Invocation how;
        how.args.assign(v.begin() + 1, v.end());
        how.env = env();
        how.cwd = p.path();
        how.timeout_ms = timeout_ms;
        return qv::testing::run_bin(v[0], how);
    }
    // The work directories a given process of quelvane-unshare left.
    std::vector<std::string> work_dirs_of(pid_t pid) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home + "/work", ec)) {
            // The run records itself in an extended attribute of its folder.
            char buf[4096];
            ssize_t n = ::getxattr(e.path().c_str(), "user.quelvane.owner", buf, sizeof buf - 1);
            if (n > 0 && qv::leading_int(std::string(buf, static_cast<std::size_t>(n))) == pid) out.push_back(e.path());
        }
        return out;
    }
};

}  // namespace unshare::e2e
