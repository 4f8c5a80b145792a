// What runs keep under "work": a live run's record and folders stay, a run
// that is gone leaves only spare folders, and spares are empty, private and
// plain before the next run takes them.
#include "unshare/work_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "testing/temp_project.hpp"

namespace unshare {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
    return out;
}

std::string base(const std::string& path) {
    return fs::path(path).filename();
}

// Every spare is an empty folder of mode 0700 without extended attributes.
void expect_plain_spares(const std::string& spare_dir) {
    for (const auto& e : fs::directory_iterator(spare_dir)) {
        SCOPED_TRACE(e.path());
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(fs::is_empty(e.path()));
        char names[256];
        EXPECT_LE(::llistxattr(e.path().c_str(), names, sizeof names), 0);
    }
}

TEST(WorkDirs, AGoneRunLeavesSparesAndALiveRunIsKept) {
    qv::testing::TempProject p;
    std::string root = p.mkdir("work");
    WorkDir live, gone;
    ASSERT_TRUE(create_work_dir(root, "/r/live", &live));
    ASSERT_TRUE(create_work_dir(root, "/r/gone", &gone));
    for (WorkDir* w : {&live, &gone}) {
        ASSERT_TRUE(take_folder(root, upper_dir_of(w->path)));
        ASSERT_TRUE(take_folder(root, overlay_work_dir_of(w->path)));
    }
    // What a container and its overlay leave: files and folders in the
    // upper layer, the overlay's work folders (one of mode 000), attributes.
    std::string upper = upper_dir_of(gone.path), work = overlay_work_dir_of(gone.path);
    p.write("work/" + base(upper) + "/a/b/file", "data");
    fs::create_directories(work + "/work/incompat/volatile");
    fs::permissions(work + "/work", fs::perms::none);
    bool xattrs = ::setxattr(upper.c_str(), "user.overlay.impure", "y", 1, 0) == 0;

    gone.lock.reset();  // the run ended without its clean-up
    auto runs = live_runs(root);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].pid, ::getpid());
    EXPECT_EQ(runs[0].rootfs, "/r/live");
    EXPECT_EQ(runs[0].work_dir, live.path);

    remove_stale_work_dirs(root);
    EXPECT_EQ(names_in(root), (std::set<std::string>{base(live.path), base(upper_dir_of(live.path)),
                                                     base(overlay_work_dir_of(live.path)), "spare"}));
    // upper, a, b, the work folder and the overlay's work, incompat, volatile
    EXPECT_EQ(names_in(root + "/spare").size(), 7u);
    expect_plain_spares(root + "/spare");
    if (!xattrs) std::cout << "no user extended attributes here: their removal is untested\n";

    // The next run takes spares instead of making folders.
    WorkDir next;
    ASSERT_TRUE(create_work_dir(root, "/r/next", &next));
    ASSERT_TRUE(take_folder(root, upper_dir_of(next.path)));
    EXPECT_EQ(names_in(root + "/spare").size(), 6u);
    EXPECT_TRUE(fs::is_empty(upper_dir_of(next.path)));

    for (WorkDir* w : {&live, &next}) remove_run(root, w->path);
    EXPECT_EQ(names_in(root), std::set<std::string>{"spare"});
    EXPECT_TRUE(live_runs(root).empty());
}

TEST(WorkDirs, SparesBeyondTheKeptFewAreTrimmed) {
    qv::testing::TempProject p;
    std::string root = p.mkdir("work");
    WorkDir w;
    ASSERT_TRUE(create_work_dir(root, "/r", &w));
    ASSERT_TRUE(take_folder(root, upper_dir_of(w.path)));
    // A deep tree: more folders than spares are ever kept.
    std::string deep = upper_dir_of(w.path);
    for (int i = 0; i < 100; ++i) fs::create_directories(deep += "/d");
    remove_run(root, w.path);
    std::size_t kept = names_in(root + "/spare").size();
    EXPECT_GT(kept, 32u);
    EXPECT_LE(kept, 64u);
    expect_plain_spares(root + "/spare");
    trim_spares(root);
    EXPECT_EQ(names_in(root + "/spare").size(), 32u);
    EXPECT_EQ(names_in(root), std::set<std::string>{"spare"});
}

}  // namespace
}  // namespace unshare
