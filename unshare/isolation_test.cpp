// What a container must never reach, tried from inside as an attacker
// would: host-wide kernel settings, read-only mounts, folders of the host
// through links planted in the image, the cached image through an overlay
// that breaks on its path; and the cache itself, which unpacks only
// complete archives, keyed by what they are.
#include "common/io.hpp"
#include "testing/unshare_fixture.hpp"

namespace unshare::e2e {
namespace {

class Isolation : public ::testing::TestWithParam<bool> {};

TEST_P(Isolation, HostSettingsAndReadOnlyMountsStayOutOfReach) {
    Env env(GetParam());
    env.serve("img.tar");
    std::string before = qv::read_file("/proc/sys/kernel/core_pattern").value_or("");
    struct {
        const char* attempt;
    } cases[] = {
        {"printf core > /proc/sys/kernel/core_pattern"},
        {"echo 1 > /proc/sysrq-trigger"},
        {"mount -o remount,bind,rw /sys"},
        {"mount -o remount,rw /sys"},
        {"mount -o remount,bind,rw /proc/sys"},
        {"umount /proc/sys"},
        {"umount -l /proc/sys"},
        {"mount -t proc proc /tmp"},
        {"mount -t sysfs sysfs /mnt"},
        {"cat /proc/kcore | head -c 1 | grep -q ."},
    };
    std::string script;
    for (const auto& c : cases)
        script += qv::strprintf("if %s 2>/dev/null; then echo 'allowed: %s'; fi\n", c.attempt, c.attempt);
    script += "echo done";
    Outcome o = env.run({"img", script});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "done\n") << o.err;
    EXPECT_EQ(qv::read_file("/proc/sys/kernel/core_pattern").value_or(""), before);
    // The bounding set lacks what could undo the masks.
    o = env.run({"img", "grep CapBnd /proc/self/status"});
    EXPECT_EQ(o.out, "CapBnd:\t00000000a80425fb\n");
}

TEST_P(Isolation, LinksPlantedInTheImageNeverLeadToTheHost) {
    Env env(GetParam());
    std::string victim = env.user_folder("victim");
    qv::testing::TestImageOptions opts;
    // Every folder the runtime creates or mounts on, pointing at the host.
    for (const char* dir : {"dev", "proc", "sys", "tmp", "run", "root", "workspace", "persist"})
        opts.links.push_back({victim + "/" + dir, dir});
    env.serve("links.tar", &opts);
    std::string ws = env.user_folder("ws"), cache = env.user_folder("cache");
    Outcome o =
        env.run({"--bind", ws, "--persist", cache, "links",
                 "test -c /dev/null && test -d /dev/pts && test -d /dev/shm && test -r /proc/self/status && "
                 "touch /tmp/t /run/r /workspace/w /persist/p && echo ok"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ok\n") << o.err;
    // Nothing was created in the host's folders the links pointed to.
    EXPECT_TRUE(fs::is_empty(victim)) << fs::directory_iterator(victim)->path();
    EXPECT_TRUE(fs::exists(ws + "/w"));
    EXPECT_TRUE(fs::exists(cache + "/p"));
}

TEST_P(Isolation, CommaAndColonInTheCachePathKeepTheOverlay) {
    Env env(GetParam());
    env.serve("img.tar");
    std::string home = env.user_folder("a,lowerdir=x:y") + "/home";
    Outcome o = env.run(
        {"--home", home, "img", "echo changed > /etc/marker; grep ' / ' /proc/mounts | cut -d' ' -f3"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "overlay\n") << o.err;
    EXPECT_FALSE(contains(o.err, "falling back"));
    // The container's changes never reach the cached image.
    EXPECT_FALSE(fs::exists(home + "/rootfs/img/etc/marker"));
}

TEST_P(Isolation, CacheIsPrivateAndChangedArchivesAreUnpackedAgain) {
    Env env(GetParam());
    // Two archives of one name in two folders, then one of them rebuilt.
    std::string a = env.user_folder("a"), b = env.user_folder("b");
    auto build = [&](const std::string& dir, const std::string& text) {
        std::string marker = env.p.write("marker-" + text, text + "\n");
        qv::testing::TestImageOptions opts;
        opts.add = {{marker, "etc/marker"}};
        qv::testing::build_test_image(dir + "/img.tar", opts);
        qv::testing::give_to_unprivileged(dir + "/img.tar", env.uid());
    };
    build(a, "first-a");
    build(b, "first-b");
    struct {
        std::string archive;
        std::string seen;
        std::function<void()> before;
    } cases[] = {
        {a + "/img.tar", "first-a\n", {}},
        {b + "/img.tar", "first-b\n", {}},
        {a + "/img.tar", "first-a\n", {}},
        {a + "/img.tar", "second-a\n", [&] { build(a, "second-a"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        if (c.before) c.before();
        Outcome o = env.run({c.archive, "cat /etc/marker"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.seen) << o.err;
    }
    // No other user of the machine reaches what was unpacked.
    for (const char* dir : {"/rootfs", "/images", "/work"}) {
        struct stat st {};
        ASSERT_EQ(::stat((env.home + dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
}

INSTANTIATE_TEST_SUITE_P(Users, Isolation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "unprivileged" : "root");
                         });

TEST(ImageStoreCommands, CleanAndRmRefuseWhileARunLivesUnlessForced) {
    Env env;
    env.serve("img.tar");
    env.serve("other.tar");
    ASSERT_EQ(env.run({"other", "true"}).status, 0);
    std::string ws = env.user_folder("ws");
    auto run = env.start({"--bind", ws, "img", "touch /workspace/started; exec sleep 600"});
    ASSERT_TRUE(
        qv::testing::wait_until([&] { return fs::exists(ws + "/started"); }, std::chrono::seconds(60)));

    // Not env.run: that expects nothing under "work", and a run lives.
    auto plain = [&](const std::vector<std::string>& args) { return env.Runner::run(args); };
    std::string alive = qv::strprintf("Error: 1 container run(s) still alive:\n  pid %d  %s/rootfs/img  (",
                                      run.pid(), env.home.c_str());
    Outcome o = plain({"--clean"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, alive)) << o.err;
    EXPECT_TRUE(qv::ends_with(o.err, ")\nStop them first, or add --force.\n")) << o.err;
    EXPECT_TRUE(fs::exists(env.home + "/rootfs/img/etc"));
    o = plain({"--rm", "img"});
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.err, alive)) << o.err;
    // Another image goes: no run uses it.
    o = plain({"--rm", "other"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "Removed other.\n");
    EXPECT_FALSE(fs::exists(env.home + "/rootfs/other"));
    EXPECT_FALSE(fs::exists(env.home + "/images/other.tar"));
    o = plain({"--rm", "other"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error: no image 'other' in " + env.home + "\n");

    EXPECT_EQ(run.stop(SIGTERM), 143);
    o = plain({"--force", "--clean"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_FALSE(fs::exists(env.home + "/rootfs"));
}

}  // namespace
}  // namespace unshare::e2e
