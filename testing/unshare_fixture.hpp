// What the end-to-end tests of quelvane-unshare share: a runtime home, a
// loopback server holding the images, the busybox test image, and running
// the built program as root or as an unprivileged user.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/io.hpp"
#include "common/text.hpp"
#include "testing/http_file_server.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/test_image.hpp"
#include "testing/wait.hpp"

namespace unshare::e2e {

namespace fs = std::filesystem;
using qv::testing::contains;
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

inline std::string mb(long long bytes) {
    return qv::strprintf("%.1f MB", static_cast<double>(bytes) / 1048576.0);
}

inline std::vector<std::string> work_entries(const std::string& home) {
    return qv::testing::unshare_leftovers(home);
}

// The runs under way: their records, "work/qv<seconds>-XXXXXX" (an overlay
// run has two folders beside it, named after it).
inline std::vector<std::string> run_records(const std::string& home) {
    std::vector<std::string> out;
    for (const std::string& path : work_entries(home))
        if (fs::path(path).filename().string().find('.') == std::string::npos) out.push_back(path);
    return out;
}

// One runtime home with its own image server: quelvane-unshare run there,
// as root, or as the unprivileged test user, which then owns the home.
struct Env : qv::testing::Runner {
    qv::testing::TempProject p;
    std::string user_dir, home, srv;
    std::unique_ptr<qv::testing::HttpFileServer> server;

    explicit Env(bool unprivileged_user = false)
        : Env(unprivileged_user ? qv::testing::kUnprivilegedId : 0u, 0) {}
    // Runs as the user with that id (0: root).
    Env(unsigned as_uid, int) {
        program = "quelvane-unshare";
        unprivileged = as_uid != 0;
        user = as_uid;
        cwd = p.path();
        user_dir = p.mkdir("user");
        home = user_dir + "/home";
        srv = p.mkdir("srv");
        server = std::make_unique<qv::testing::HttpFileServer>(srv);
        if (unprivileged) qv::testing::give_to_unprivileged(user_dir, user);
        env = {{"QUELVANE_HOME", home}, {"IMAGE_BASE_URL", image_url()}, {"HOME", user_dir}};
    }
    ~Env() {
        // Every run removes what it kept under "work", whatever happened.
        EXPECT_TRUE(work_dirs().empty()) << "work directories left behind";
    }

    unsigned uid() const { return unprivileged ? user : 0; }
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
        if (unprivileged) qv::testing::give_to_unprivileged(d, user);
        return d;
    }

    std::vector<std::string> work_dirs() const { return work_entries(home); }
    std::vector<std::string> runs() const { return run_records(home); }

    // Runs to the end; nothing of the run stays under "work".
    Outcome run(const std::vector<std::string>& args, Invocation how = {}) const {
        Outcome o = Runner::run(args, std::move(how));
        EXPECT_TRUE(work_dirs().empty()) << o.err;
        return o;
    }
};

// Runs on the Debian test image as root (uid 0) or as the user with a
// subordinate range. The unpacked image is shared: one runtime home per
// user under the machine's test cache, so tests unpack it once, not once
// each. Tests that need a fresh unpacking use a home of their own.
struct Debian : qv::testing::Runner {
    std::string image;  // the archive
    std::string home;
    qv::testing::TempProject p;  // the test's own folders

    // Fails the test (returns false) where the image or the user cannot be
    // had.
    bool setup(bool subordinate_user) {
        std::string why;
        image = qv::testing::debian_image(&why);
        if (image.empty()) {
            ADD_FAILURE() << why;
            return false;
        }
        program = "quelvane-unshare";
        cwd = p.path();
        if (subordinate_user) {
            auto u = qv::testing::subordinate_user();
            if (!u) {
                ADD_FAILURE() << "no user with a subordinate range";
                return false;
            }
            unprivileged = true;
            user = *u;
        }
        std::string base = image.substr(0, image.rfind('/')) + "/homes";
        fs::create_directories(base);
        use_home(base + "/" + std::to_string(uid()));
        ::chown(home.c_str(), uid(), uid());
        ::chmod(home.c_str(), 0700);
        ::chmod(p.path().c_str(), 0755);
        return true;
    }

    unsigned uid() const { return unprivileged ? user : 0; }

    void use_home(const std::string& dir) {
        home = dir;
        fs::create_directories(home);
        env = {{"QUELVANE_HOME", home}, {"HOME", p.path()}};
    }

    // A folder of the test that the user owns.
    std::string folder(const std::string& name) {
        std::string d = p.mkdir(name);
        qv::testing::give_to_unprivileged(d, uid());
        return d;
    }

    // The arguments of a run of the image: options, the image, the command.
    std::vector<std::string> on_image(const std::vector<std::string>& command,
                                      const std::vector<std::string>& options = {}) const {
        std::vector<std::string> v = options;
        v.push_back(image);
        v.insert(v.end(), command.begin(), command.end());
        return v;
    }
    Outcome run_image(const std::vector<std::string>& command, int timeout_ms = 300000) const {
        Invocation how;
        how.timeout_ms = timeout_ms;
        return run(on_image(command), how);
    }
    // The records of the runs a given process of quelvane-unshare made.
    std::vector<std::string> work_dirs_of(pid_t pid) const {
        std::vector<std::string> out;
        for (const std::string& path : run_records(home)) {
            // The run records itself in an extended attribute.
            char buf[4096];
            ssize_t n = ::getxattr(path.c_str(), "user.quelvane.owner", buf, sizeof buf - 1);
            if (n > 0 && qv::leading_int(std::string(buf, static_cast<std::size_t>(n))) == pid)
                out.push_back(path);
        }
        return out;
    }
};

}  // namespace unshare::e2e
