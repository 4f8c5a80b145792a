// What the end-to-end tests of quelvane-unshare share: a runtime home, a
// loopback server holding the images, the busybox test image, and running
// the built program as root or as an unprivileged user.
#pragma once

#include "unshare/sched_compat.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace unshare::e2e
