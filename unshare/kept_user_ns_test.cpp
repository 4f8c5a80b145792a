// The user namespace a user with a subordinate range keeps between runs:
// runs join it, nothing else recorded as its keeper is ever joined or
// stopped, and it ends with --clean, when unused, or is never made.
// clang-format off
#include "testing/unshare_fixture.hpp"
// clang-format on

#include <signal.h>

#include <chrono>
#include <thread>

#include "common/io.hpp"
#include "common/process.hpp"
#include "testing/wait.hpp"

namespace unshare::e2e {
namespace {

using namespace std::chrono_literals;

// The probe's output: the container's user namespace and its uid map.
constexpr const char* kProbe = "readlink /proc/self/ns/user; echo $(cat /proc/self/uid_map)";

// Alive and not yet a zombie (the keeper's parent may never reap it).
bool alive(pid_t pid) {
    auto stat = qv::read_file(qv::strprintf("/proc/%d/stat", static_cast<int>(pid)));
    if (!stat) return false;
    std::size_t end = stat->rfind(')');
    return end != std::string::npos && end + 2 < stat->size() && (*stat)[end + 2] != 'Z';
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::trunc) << text;
}

std::string proc_text(pid_t pid, const char* what) {
    return qv::read_file(qv::strprintf("/proc/%d/%s", static_cast<int>(pid), what)).value_or("");
}

struct Subordinate : Env {
    explicit Subordinate(unsigned uid) : Env(uid, 0) { serve("img.tar"); }
    std::string record() const { return home + "/userns"; }
    pid_t keeper() const { return static_cast<pid_t>(qv::leading_int(qv::read_file(record()).value_or(""))); }
    // A process of the user, started through setpriv with extra words before
    // the program (setpriv and unshare both exec, so its pid stays).
    qv::Child as_user(const std::vector<std::string>& before) const {
        std::vector<std::string> argv{"setpriv", "--reuid=" + std::to_string(user),
                                      "--regid=" + std::to_string(user), "--clear-groups"};
        argv.insert(argv.end(), before.begin(), before.end());
        argv.insert(argv.end(), {"sleep", "60"});
        qv::SpawnOptions so;
        so.in = qv::Stdio::null();
        so.out = qv::Stdio::null();
        so.new_session = true;
        auto c = qv::spawn(argv, so);
        EXPECT_TRUE(c.has_value());
        // Started once its own program runs.
        qv::testing::wait_until([&] { return c && proc_text(c->pid(), "comm") == "sleep\n"; }, 30s);
        return c ? std::move(*c) : qv::Child();
    }
};

std::optional<unsigned> user_with_range() {
    auto u = qv::testing::subordinate_user();
    if (!u) ADD_FAILURE() << "no user with a subordinate range";
    return u;
}

TEST(KeptUserNamespace, RunsJoinOneKeeperThatHoldsNothingOfTheRun) {
    auto uid = user_with_range();
    if (!uid) return;
    Subordinate env(*uid);
    Outcome first = env.run({"img", kProbe});
    ASSERT_EQ(first.status, 0) << first.err;
    auto lines = qv::split(first.out, '\n');
    ASSERT_GE(lines.size(), 2u) << first.out;
    // Its own user namespace, made inside the kept one: the user and the
    // range there, mapped as themselves.
    EXPECT_EQ(lines[1], "0 0 1 1 1 65536");

    pid_t keeper = env.keeper();
    ASSERT_GT(keeper, 1) << qv::read_file(env.record()).value_or("no record");
    EXPECT_TRUE(alive(keeper));
    EXPECT_EQ(proc_text(keeper, "comm"), "qv-userns\n");
    // Nothing of the run that started it: no command line, no open file.
    EXPECT_EQ(proc_text(keeper, "cmdline").c_str(), std::string("quelvane-unshare: user namespace keeper"));
    std::size_t open_files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(qv::strprintf("/proc/%d/fd", keeper)))
        ++open_files;
    EXPECT_EQ(open_files, 3u);  // /dev/null as standard input, output and error

    // The next run joins the same keeper, yet its user namespace is its own
    // again: runs share no keyring.
    Outcome second = env.run({"--verbose", "img", kProbe});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(contains(second.err, qv::strprintf("Joining the kept user namespace (keeper %d)", keeper)))
        << second.err;
    EXPECT_EQ(qv::split(second.out, '\n')[1], lines[1]);
    EXPECT_NE(qv::split(second.out, '\n')[0],
              fs::read_symlink(qv::strprintf("/proc/%d/ns/user", keeper)).string());
    EXPECT_EQ(env.keeper(), keeper);

    Outcome clean = env.run({"--clean"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_TRUE(qv::testing::wait_until([&] { return !alive(keeper); }, 30s));
    EXPECT_FALSE(fs::exists(env.record()));
}

TEST(KeptUserNamespace, AnythingElseRecordedIsNeitherJoinedNorStopped) {
    auto uid = user_with_range();
    if (!uid) return;
    Subordinate env(*uid);
    ASSERT_EQ(env.run({"img", "true"}).status, 0);
    pid_t first_keeper = env.keeper();
    ASSERT_GT(first_keeper, 1);

    qv::Child single = env.as_user({"unshare", "--user", "--map-root-user"});
    qv::Child plain = env.as_user({});
    qv::Child dead = env.as_user({});
    pid_t dead_pid = dead.pid();
    dead.kill(SIGKILL);
    dead.wait();
    struct Case {
        const char* what;
        std::string text;
        pid_t process;  // a live process the record names, or 0
    };
    const Case cases[] = {
        {"the machine's first process", "1\n", 1},
        {"the user's process in a namespace of a single id", std::to_string(single.pid()) + "\n",
         single.pid()},
        {"the user's process in the machine's namespace", std::to_string(plain.pid()) + "\n", plain.pid()},
        {"a process that ended", std::to_string(dead_pid) + "\n", 0},
        {"no number", "keeper\n", 0},
    };
    pid_t previous_keeper = first_keeper;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(env.record(), c.text);
        Outcome o = env.run({"img", kProbe});
        ASSERT_EQ(o.status, 0) << o.err;
        std::string ns = qv::split(o.out, '\n')[0];
        if (c.process) {
            // (The first process's may be closed to us; it is ours too.)
            std::error_code ec;
            fs::path theirs = fs::read_symlink(qv::strprintf("/proc/%d/ns/user", c.process), ec);
            if (ec) theirs = fs::read_symlink("/proc/self/ns/user");
            EXPECT_NE(ns, theirs.string());
            EXPECT_TRUE(alive(c.process));
        }
        // A new keeper took the record over.
        pid_t keeper = env.keeper();
        EXPECT_TRUE(alive(keeper));
        EXPECT_EQ(proc_text(keeper, "comm"), "qv-userns\n");
        EXPECT_NE(keeper, previous_keeper);
        previous_keeper = keeper;
    }

    // --clean stops only a keeper of ours.
    for (pid_t other : {single.pid(), plain.pid()}) {
        put(env.record(), std::to_string(other) + "\n");
        EXPECT_EQ(env.run({"--clean"}).status, 0);
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(alive(other));
    }
    single.kill(SIGKILL);
    plain.kill(SIGKILL);
}

TEST(KeptUserNamespace, EndsWhenUnusedAndIsNotKeptWhenTurnedOff) {
    auto uid = user_with_range();
    if (!uid) return;
    Subordinate env(*uid);
    env.env["QUELVANE_USERNS_IDLE"] = "1";
    ASSERT_EQ(env.run({"img", "true"}).status, 0);
    pid_t keeper = env.keeper();
    ASSERT_GT(keeper, 1);
    EXPECT_TRUE(qv::testing::wait_until([&] { return !alive(keeper); }, 30s));

    // Off: every run maps its own, and the mapping is the same.
    fs::remove(env.record());
    env.env["QUELVANE_USERNS_IDLE"] = "0";
    Outcome o = env.run({"img", kProbe});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(qv::ends_with(qv::split(o.out, '\n')[1], " 65536")) << o.out;
    EXPECT_FALSE(fs::exists(env.record()));
}

}  // namespace
}  // namespace unshare::e2e
