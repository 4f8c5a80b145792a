/*
 * Runs the configuration store against real files in a temporary tree and checks values, table
 * order, log lines and what saving leaves on disk. The store, the fallback folders and the log
 * level are process-wide, so the fixture resets them around each of its tests, while HOME and the
 * working directory point into the tree. A typical test writes files, calls qv_config_init on the
 * "prog" folder, then queries the store or compares the captured stderr lines. The last test needs
 * none of this and calls the line parser directly.
 */
#include "libqvutil/qv_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "libqvutil/qv_internal.hpp"
#include "libqvutil/qv_log.hpp"
#include "testing/log_lines.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace {

namespace fs = std::filesystem;
using qv::testing::ScopedCwd;
using qv::testing::ScopedEnv;
using qv::testing::StderrCapture;
using qv::testing::TempProject;
using ::testing::ElementsAre;

// A program directory, a home and a working directory of their own, and
// stand-ins for the system folders of the fallback.
class ConfigTest : public ::testing::Test {
  protected:
    ConfigTest() : home_("HOME", p_.mkdir("home")), cwd_(p_.mkdir("work")) {}
    void SetUp() override {
        qv_config_free();
        // The real system folders are swapped for paths inside the tree, so a file installed on
        // the test machine cannot change a result. Neither folder exists until a test writes into
        // it.
        qvutil::set_config_fallback_dirs({p_ / "sys1", p_ / "sys2"});
    }
    void TearDown() override {
        // Whatever a test left in the shared state is undone here: the store is emptied, the usual
        // fallback folders return, and the level goes back to info after tests that raised it to
        // debug or trace.
        qv_config_free();
        qvutil::set_config_fallback_dirs({"/usr/local/bin", "/usr/bin"});
        qv_log_set_level(qv_log_level::info);
    }

    // Gives the path only. A test that needs the folder to exist has to create it or write a file
    // into it first.
    std::string prog() const { return p_ / "prog"; }
    std::string prog_file() const { return p_ / "prog/quelvane-env.txt"; }

    // Must stay declared before the two members below: their initialisers create folders in it,
    // and reverse destruction order ends them while the tree object still exists.
    TempProject p_;
    ScopedEnv home_;
    ScopedCwd cwd_;
};

// Collects the keys in table order, copied into strings so that the list stays usable after the
// store changes. The store must be initialised first, otherwise the visit yields nothing and the
// list is empty.
std::vector<std::string> keys_in_order() {
    std::vector<std::string> keys;
    qv_config_foreach([&](std::string_view k, std::string_view) { keys.emplace_back(k); });
    return keys;
}

TEST_F(ConfigTest, BuiltInTableComesFirstAndInOrder) {
    p_.mkdir("prog");
    ASSERT_EQ(qv_config_init(prog()), 0);
    EXPECT_EQ(qv_config_count(), 74);
    EXPECT_EQ(qv_config_dir(), prog());
    auto keys = keys_in_order();
    ASSERT_EQ(keys.size(), 74u);
    // Samples at the front, at 8, 29 and 61, and at the back (index 73) pin the table order, so
    // inserting or moving a built-in key shows up here.
    EXPECT_EQ(keys.front(), "PROVIDER");
    EXPECT_EQ(keys[8], "OPENAI_API_KEY");
    EXPECT_EQ(keys[29], "LOG_LEVEL");
    EXPECT_EQ(keys[61], "TMUX_REMOTE_HOST");
    EXPECT_EQ(keys.back(), "HOOKS_TIMEOUT");

    static const struct {
        const char* key;
        const char* value;
    } defaults[] = {
        {"PROVIDER", "quelvane"},
        {"MESSAGES_API_KEY", ""},
        {"GEMINI_MODEL", "gemini-3-pro-preview"},
        {"OPENAI_API_KEY", "xxx"},
        {"LOG_LEVEL", "INFO"},
        {"SYSTEM_PROMPT", "You are Quelvane, a coding agent working in the user's terminal."},
        {"LOG_DIR", ".quelvane/logs"},
        {"PROMPT_DATETIME_FORMAT", "%Y-%m-%d %H:%M:%S %Z"},
        {"PROMPT_TREE_IGNORE", ".git,node_modules,build,__pycache__"},
        {"CONTEXT_CLEAR_THRESHOLD", "150000"},
        {"PWSH_HOST", "localhost:3001"},
        {"TMUX_DEFAULT_DISTRO", "quelvane-alpine"},
        {"TMUX_PODMAN_IMAGE", "fernwick:latest"},
        {"TMUX_PODMAN_TLS_VERIFY", "true"},
        {"TMUX_PODMAN_VOLUME_MOUNT", "/Volumes/GitHub:/Volumes/GitHub"},
        {"HOOKS_TIMEOUT", "30"},
    };
    for (const auto& d : defaults) EXPECT_EQ(qv_config_get(d.key), d.value) << d.key;
    // An unknown key gives none, which differs from a known key with an empty default such as
    // MESSAGES_API_KEY above.
    EXPECT_EQ(qv_config_get("IMSG_POLL_INTERVAL"), std::nullopt);
    EXPECT_EQ(qv_config_get("provider"), std::nullopt);  // keys are case-sensitive
}

TEST_F(ConfigTest, FileLinesFollowTheFormat) {
    std::string long_value(600, 'v');
    // A line longer than 1023 bytes is read as two lines.
    std::string long_line = "LONGLINE=" + std::string(1023 - 9, 'w') + "TAIL=t\n";
    // "LONGLINE=" takes 9 bytes, so 1014 'w' fill the first piece to exactly 1023 bytes and
    // "TAIL=t" starts the next piece as a line of its own. The 1014-byte value is then cut to 511
    // like any long value.
    p_.write("prog/quelvane-env.txt",
             "# COMMENTED=1\n"
             "\n"
             "\r\n"
             "PLAIN=value\n"
             "  BLANKS=indented\n"
             "\tTAB=tabbed\n"
             "SPACED = both\n"
             "TWO=a=b\n"
             "EMPTY=\n"
             "  #HASHKEY=x\n"
             "CRLF=win\r\n"
             "QUOTED=\"q\" \n"
             "noequals\n"
             "=novalue\n"
             "  =novalue\n"
             "DUP=first\n"
             "DUP=second\n"
             "CUT=" +
                 long_value + "\n" + long_line +
                 "MODEL=big\n"
                 "LAST=no newline");
    ASSERT_EQ(qv_config_init(prog()), 0);

    static const struct {
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"# COMMENTED", std::nullopt},
        {"PLAIN", "value"},
        {"BLANKS", "indented"},
        {"TAB", "tabbed"},
        {"SPACED ", " both"},
        {"SPACED", std::nullopt},
        {"TWO", "a=b"},
        {"EMPTY", ""},
        {"#HASHKEY", "x"},
        {"CRLF", "win"},
        {"QUOTED", "\"q\" "},
        {"noequals", std::nullopt},
        {"DUP", "second"},
        {"CUT", std::string(511, 'v')},
        {"LONGLINE", std::string(511, 'w')},
        {"TAIL", "t"},
        {"MODEL", "big"},
        {"LAST", "no newline"},
    };
    for (const auto& c : cases) EXPECT_EQ(qv_config_get(c.key), c.value) << c.key;
    // Fourteen new entries: DUP counts once although it has two lines, MODEL is already a built-in
    // key, and the comment, the empty lines, the line without '=' and the two without a key add
    // nothing.
    EXPECT_EQ(qv_config_count(), 74 + 14);
    // The first new key follows the built-in table, in the order first seen.
    auto keys = keys_in_order();
    // Counting on from PLAIN at 74, the keys BLANKS, TAB, "SPACED ", TWO, EMPTY and #HASHKEY take
    // 75 to 80, which puts CRLF at 81.
    EXPECT_EQ(keys[74], "PLAIN");
    EXPECT_EQ(keys[81], "CRLF");
}

TEST_F(ConfigTest, LaterPlacesOverrideEarlierOnes) {
    // The keys are spread so that each depth is covered: TMUX_REMOTE_HOST is set in one place,
    // MODEL in two and THINKING in all three.
    p_.write("prog/quelvane-env.txt", "TMUX_REMOTE_HOST=from-prog\nMODEL=prog\nTHINKING=prog\nPROG_ONLY=1\n");
    p_.write("home/.quelvane/quelvane-env.txt", "MODEL=home\nTHINKING=home\nHOME_ONLY=1\n");
    p_.write("work/.quelvane/quelvane-env.txt", "THINKING=project\nPROJECT_ONLY=1\nPROG_ONLY=2\n");
    StderrCapture err;
    qv_log_set_level(qv_log_level::debug);
    ASSERT_EQ(qv_config_init(prog()), 0);

    EXPECT_EQ(qv_config_get("API_BACKEND"), "messages");  // built-in default
    EXPECT_EQ(qv_config_get("TMUX_REMOTE_HOST"), "from-prog");
    EXPECT_EQ(qv_config_get("MODEL"), "home");
    EXPECT_EQ(qv_config_get("THINKING"), "project");
    EXPECT_EQ(qv_config_get("PROG_ONLY"), "2");
    auto keys = keys_in_order();
    // PROG_ONLY gets its value from the last file but keeps the position of its first appearance,
    // so an override changes a value without moving the entry.
    EXPECT_THAT(std::vector<std::string>(keys.begin() + 74, keys.end()),
                ElementsAre("PROG_ONLY", "HOME_ONLY", "PROJECT_ONLY"));
    // The third path is relative because that place is looked up from the current directory. The
    // total is the 74 built-in keys plus the three new ones.
    EXPECT_THAT(log_messages(err.text()),
                ElementsAre("DEBUG config: loading " + prog_file(),
                            "DEBUG config: loading " + p_ / "home/.quelvane/quelvane-env.txt",
                            "DEBUG config: loading .quelvane/quelvane-env.txt",
                            "DEBUG config: initialized with 77 entries from " + prog()));
}

TEST_F(ConfigTest, WithoutHomeTheUserDatabaseNamesTheHomeFolder) {
    // Hides the HOME that the fixture set, for this test only.
    ScopedEnv no_home("HOME", std::nullopt);
    struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    StderrCapture err;
    qv_log_set_level(qv_log_level::debug);
    ASSERT_EQ(qv_config_init(prog()), 0);
    std::string home_file = std::string(pw->pw_dir) + "/.quelvane/quelvane-env.txt";
    std::string text = err.text();
    // The real home folder of the user running the test is consulted here, and it may or may not
    // hold such a file. Both messages are accepted because either one proves which path was tried.
    EXPECT_TRUE(has_message(text, "DEBUG config: file not found: " + home_file) ||
                has_message(text, "DEBUG config: loading " + home_file))
        << text;
}

TEST_F(ConfigTest, SystemFallbackOnlyWhenTheDirectoryIsDotAndBringsNothing) {
    struct Case {
        const char* name;
        const char* dir;
        std::optional<std::string> dot_file;
        bool sys1, sys2;
        std::string expected_dir;
        std::optional<std::string> model;
    };
    // MODEL shows which file won. In the third case the dot file sets only built-in keys, so the
    // fallback still happens and its MODEL=dot is discarded in favour of sys2. In the fourth,
    // NEW_KEY is enough to keep "." although both system files exist.
    const Case cases[] = {
        {"second system folder", ".", std::nullopt, false, true, p_ / "sys2", "sys2"},
        {"first folder wins", ".", std::nullopt, true, true, p_ / "sys1", "sys1"},
        {"dot file overriding only", ".", "MODEL=dot\nTHINKING=0\n", false, true, p_ / "sys2", "sys2"},
        {"dot file with a new key", ".", "MODEL=dot\nNEW_KEY=1\n", true, true, ".", "dot"},
        {"no system file", ".", std::nullopt, false, false, ".", "medium"},
        {"a real directory", "prog", std::nullopt, true, true, "prog", "medium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one tree, so files from the previous round are removed first. A leftover
        // sys1 file would win over sys2 in the third case.
        fs::remove_all(p_ / "sys1");
        fs::remove_all(p_ / "sys2");
        fs::remove(p_ / "work/quelvane-env.txt");
        if (c.dot_file) p_.write("work/quelvane-env.txt", *c.dot_file);
        if (c.sys1) p_.write("sys1/quelvane-env.txt", "MODEL=sys1\n");
        if (c.sys2) p_.write("sys2/quelvane-env.txt", "MODEL=sys2\n");
        p_.mkdir("work/prog");

        StderrCapture err;
        ASSERT_EQ(qv_config_init(c.dir), 0);
        EXPECT_EQ(qv_config_dir(), c.expected_dir);
        EXPECT_EQ(qv_config_get("MODEL"), c.model);
        // A fallback result is an absolute path inside the tree, while "." and "prog" are
        // relative, so the prefix tells whether the warning must appear.
        bool fell_back = c.expected_dir.starts_with(p_.path());
        EXPECT_EQ(has_message(err.text(), "WARN config: exe_dir=\".\", using fallback: " + c.expected_dir),
                  fell_back)
            << err.text();
    }
}

TEST_F(ConfigTest, ProgramDirectoryIsTheDefault) {
    ASSERT_EQ(qv_config_init(), 0);
    // On Linux this link names the running executable, here the test program itself. The default
    // values expected below therefore assume that its folder holds no configuration file that
    // changes them.
    EXPECT_EQ(qv_config_dir(), fs::read_symlink("/proc/self/exe").parent_path().string());

    // First use initialises on its own; reload and free discard memory.
    qv_config_free();
    // Asking for the directory, the count or a visit does not initialise the store, so all three
    // still report nothing. The qv_config_get that follows does initialise it, and the count
    // becomes 74.
    EXPECT_EQ(qv_config_dir(), std::nullopt);
    EXPECT_EQ(qv_config_count(), 0);
    EXPECT_EQ(qv_config_foreach([](std::string_view, std::string_view) {}), 0);
    EXPECT_EQ(qv_config_get("MODEL"), "medium");
    EXPECT_EQ(qv_config_count(), 74);
    ASSERT_EQ(qv_config_set("MODEL", "changed"), 0);
    // Setting none creates an entry with an empty value. That is why the next read gives "" and
    // only the read after the reload gives none.
    ASSERT_EQ(qv_config_set("EXTRA", std::nullopt), 0);
    EXPECT_EQ(qv_config_get("EXTRA"), "");
    ASSERT_EQ(qv_config_reload(), 0);
    EXPECT_EQ(qv_config_get("MODEL"), "medium");
    EXPECT_EQ(qv_config_get("EXTRA"), std::nullopt);
    EXPECT_EQ(qv_config_set("", "x"), -1);
}

TEST_F(ConfigTest, ValuesSetInMemoryAreCutAndVisitable) {
    // No explicit initialisation comes first: this call builds the table and then adds BIG as
    // entry 75.
    ASSERT_EQ(qv_config_set("BIG", std::string(700, 'z')), 0);
    EXPECT_EQ(qv_config_get("BIG"), std::string(511, 'z'));
    // A visitor may change the store while it runs.
    int visited = qv_config_foreach([](std::string_view key, std::string_view) {
        if (key == "PROVIDER") qv_config_set("ADDED_DURING_VISIT", "1");
    });
    // The entry added during the visit is not visited itself: 75 calls are made for the 75 entries
    // present at the start, while the count afterwards is 76.
    EXPECT_EQ(visited, 75);
    EXPECT_EQ(qv_config_count(), 76);
    EXPECT_EQ(qv_config_foreach(nullptr), 0);
}

TEST_F(ConfigTest, BooleansAndIntegers) {
    // Equal columns mean the value decides by itself; 0 and 1 mean the caller's default passes
    // through. "10" is true by its first character, while "On" and "True" match neither a listed
    // first character nor a listed word.
    static const struct {
        const char* value;
        int if_false_default;  // result with default false
        int if_true_default;   // result with default true
    } bools[] = {
        {"yes", 1, 1},   {"Y", 1, 1},  {"1", 1, 1},    {"10", 1, 1},      {"on", 1, 1},  {"TRUE", 1, 1},
        {"true", 1, 1},  {"no", 0, 0}, {"N", 0, 0},    {"0", 0, 0},       {"off", 0, 0}, {"FALSE", 0, 0},
        {"false", 0, 0}, {"On", 0, 1}, {"True", 0, 1}, {"enabled", 0, 1}, {"", 0, 1},    {"2", 0, 1},
    };
    for (const auto& b : bools) {
        ASSERT_EQ(qv_config_set("FLAG", b.value), 0);
        EXPECT_EQ(qv_config_get_bool("FLAG", false), b.if_false_default != 0) << b.value;
        EXPECT_EQ(qv_config_get_bool("FLAG", true), b.if_true_default != 0) << b.value;
    }
    EXPECT_TRUE(qv_config_get_bool("NO_SUCH_FLAG", true));

    // The default of -5 differs from each parsed result, so a fallback cannot be mistaken for a
    // number, in particular not for the real "0". Numbers beyond the range of int stop at its
    // limits instead of wrapping.
    static const struct {
        const char* value;
        int expected;
    } ints[] = {
        {"42", 42},
        {"42abc", 42},
        {"abc", -5},
        {"", -5},
        {"  -17", -17},
        {"+8", 8},
        {"0", 0},
        {"-", -5},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& i : ints) {
        ASSERT_EQ(qv_config_set("NUM", i.value), 0);
        EXPECT_EQ(qv_config_get_int("NUM", -5), i.expected) << i.value;
    }
    EXPECT_EQ(qv_config_get_int("NO_SUCH_NUM", 9), 9);
    EXPECT_EQ(qv_config_get_int("ASKUSER_TIMEOUT", 0), 120);
}

TEST_F(ConfigTest, SaveReplacesOnlyTheFirstAssignment) {
    // The longer key TMUX_REMOTE_HOSTS must not match by its prefix, and neither may the bare name
    // without '='. A replaced or appended line ends in LF even where the old last line had no line
    // end, and the CR LF of other lines stays as it was.
    static const struct {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        {"first of two", "A=1\nTMUX_REMOTE_HOST=old\nTMUX_REMOTE_HOST=second\n",
         "A=1\nTMUX_REMOTE_HOST=devbox\nTMUX_REMOTE_HOST=second\n"},
        {"comments stay", "# TMUX_REMOTE_HOST=commented\n#TMUX_REMOTE_HOST=x\n",
         "# TMUX_REMOTE_HOST=commented\n#TMUX_REMOTE_HOST=x\nTMUX_REMOTE_HOST=devbox\n"},
        {"indented", "  TMUX_REMOTE_HOST=indented\nB=2\n", "TMUX_REMOTE_HOST=devbox\nB=2\n"},
        {"no final newline", "A=1", "A=1\nTMUX_REMOTE_HOST=devbox\n"},
        {"empty file", "", "TMUX_REMOTE_HOST=devbox\n"},
        {"longer key and no equals", "TMUX_REMOTE_HOSTS=1\nTMUX_REMOTE_HOST\n",
         "TMUX_REMOTE_HOSTS=1\nTMUX_REMOTE_HOST\nTMUX_REMOTE_HOST=devbox\n"},
        {"last line replaced", "A=1\r\nTMUX_REMOTE_HOST=old", "A=1\r\nTMUX_REMOTE_HOST=devbox\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is set explicitly because a save puts a new file in place of the old one. The
        // check for 0600 below fails if the new file does not take over the mode.
        p_.write("prog/quelvane-env.txt", c.before, 0600);
        ASSERT_EQ(qv_config_init(prog()), 0);
        StderrCapture err;
        ASSERT_EQ(qv_config_save("TMUX_REMOTE_HOST", "devbox"), 0);
        EXPECT_EQ(p_.read("prog/quelvane-env.txt"), c.after);
        EXPECT_THAT(log_messages(err.text()),
                    ElementsAre("INFO config: wrote TMUX_REMOTE_HOST=devbox to " + prog_file()));
        EXPECT_EQ(qv_config_get("TMUX_REMOTE_HOST"), "devbox");
        struct stat st {};
        ASSERT_EQ(::stat(prog_file().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // One directory entry means the temporary file has been renamed and no copy stays beside
        // the configuration.
        EXPECT_EQ(std::distance(fs::directory_iterator(prog()), fs::directory_iterator()), 1);
        ASSERT_EQ(qv_config_reload(), 0);
        // In the first case the untouched second line wins when the file is read again, because
        // later lines override earlier ones. Until the reload, memory held the saved value.
        EXPECT_EQ(qv_config_get("TMUX_REMOTE_HOST"),
                  c.name == std::string("first of two") ? "second" : "devbox");
    }
}

TEST_F(ConfigTest, SaveNeverCreatesTheFile) {
    p_.mkdir("prog");
    ASSERT_EQ(qv_config_init(prog()), 0);
    StderrCapture err;
    EXPECT_EQ(qv_config_save("MODEL", "large"), -1);
    EXPECT_FALSE(p_.exists("prog/quelvane-env.txt"));
    EXPECT_EQ(qv_config_get("MODEL"), "large");  // memory changed all the same
    // An empty key is refused without a log line, so the list of expected messages below has no
    // entry for it.
    EXPECT_EQ(qv_config_save("", "x"), -1);

    // An empty directory still initialises the store. Saving then fails with its own message
    // before a file is tried, and the value is kept in memory as in the case above.
    ASSERT_EQ(qv_config_init(""), 0);  // a caller that could not find a directory
    EXPECT_EQ(qv_config_save("MODEL", "small"), -1);
    EXPECT_EQ(qv_config_get("MODEL"), "small");
    EXPECT_THAT(log_messages(err.text()),
                ElementsAre("ERROR config: cannot open " + prog_file() + " for reading",
                            "ERROR config: cannot write — exe_dir not set"));
}

TEST_F(ConfigTest, FailedSaveLeavesTheFileWhole) {
    // The text is about 6000 bytes, well over the limit set below. The filler is '#' on purpose:
    // the long line is read in pieces of 1023 bytes, and each piece again starts as a comment.
    std::string original = "# my settings\n" + std::string(6000, '#') + "\nMODEL=mine\n";
    p_.write("prog/quelvane-env.txt", original);
    ASSERT_EQ(qv_config_init(prog()), 0);

    // Files may not grow beyond 4096 bytes for a moment (root ignores folder
    // permissions, but not this limit), so writing the new file fails midway.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that the code under test can handle.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so a process without privileges may
    // raise the soft one again afterwards.
    small.rlim_cur = 4096;
    StderrCapture err;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after the limit and the handler are restored, because the
    // limit applies to every file this process writes.
    int rc = qv_config_save("MODEL", "theirs");
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(rc, -1);
    EXPECT_EQ(p_.read("prog/quelvane-env.txt"), original);
    // A failed save must also remove its partly written temporary file, leaving the original as
    // the only entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(prog()), fs::directory_iterator()), 1);
    auto messages = log_messages(err.text());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].starts_with("ERROR config: write " + prog_file())) << messages[0];
}

TEST_F(ConfigTest, SaveWritesThroughASymbolicLink) {
    std::string target = p_.write("dotfiles/quelvane-env.txt", "MODEL=old\n");
    p_.mkdir("prog");
    // Renaming a new file onto the link would replace the link with a regular file. The checks
    // below require the link to survive and the file it points to to change.
    fs::create_symlink(target, prog_file());
    ASSERT_EQ(qv_config_init(prog()), 0);
    StderrCapture err;
    ASSERT_EQ(qv_config_save("MODEL", "new"), 0);
    EXPECT_TRUE(fs::is_symlink(prog_file()));
    EXPECT_EQ(p_.read("dotfiles/quelvane-env.txt"), "MODEL=new\n");
}

TEST_F(ConfigTest, CredentialValuesAreMaskedInLogLines) {
    // Covers the three outcomes in log lines: a credential with a value is masked, an empty
    // credential shows as empty, and an ordinary key is shown in full.
    p_.write("prog/quelvane-env.txt", "GEMINI_API_KEY=gm-secret-value\nMESSAGES_API_KEY=\nMODEL=big\n");
    ASSERT_EQ(qv_config_init(prog()), 0);
    qv_log_set_level(qv_log_level::trace);
    StderrCapture err;
    ASSERT_EQ(qv_config_save("OPENAI_API_KEY", "sk-live-secret"), 0);
    EXPECT_EQ(qv_config_read_key(prog_file(), "GEMINI_API_KEY"), "gm-secret-value");
    EXPECT_EQ(qv_config_read_key(prog_file(), "MESSAGES_API_KEY"), "");
    EXPECT_EQ(qv_config_read_key(prog_file(), "MODEL"), "big");
    EXPECT_THAT(log_messages(err.text()),
                ElementsAre("INFO config: wrote OPENAI_API_KEY=******** to " + prog_file(),
                            "TRACE config: GEMINI_API_KEY=******** (from " + prog_file() + ")",
                            "TRACE config: MESSAGES_API_KEY= (from " + prog_file() + ")",
                            "TRACE config: MODEL=big (from " + prog_file() + ")"));
    // Both credential values contain this word, so one search covers the saved key and the one
    // that was read.
    EXPECT_EQ(err.text().find("secret"), std::string::npos);
    // Masking concerns log lines only; the file receives the real value.
    EXPECT_NE(p_.read("prog/quelvane-env.txt").find("OPENAI_API_KEY=sk-live-secret\n"), std::string::npos);
}

TEST_F(ConfigTest, ReadKeyReadsOneFileOnly) {
    // The first two lines do not start with "MODEL=", so the third is the match and loses its CR.
    // The first match wins here, unlike in the store, where "later" would have won.
    std::string file = p_.write("other.txt",
                                "  MODEL=indented\n# MODEL=comment\nMODEL=real\r\nMODEL=later\n"
                                "  ONLY_INDENTED=x\n");
    ASSERT_EQ(qv_config_init(prog()), 0);
    qv_log_set_level(qv_log_level::trace);
    StderrCapture err;
    char buf[64];
    EXPECT_EQ(qv_config_read_key(file, "MODEL", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "real");
    // Size 3 leaves room for two bytes and the terminator, so "real" becomes "re". A cut value
    // still counts as success.
    EXPECT_EQ(qv_config_read_key(file, "MODEL", buf, 3), 0);
    EXPECT_STREQ(buf, "re");
    EXPECT_EQ(qv_config_read_key(file, "ONLY_INDENTED", buf, sizeof buf), -2);
    EXPECT_EQ(qv_config_read_key(p_ / "missing.txt", "MODEL", buf, sizeof buf), -1);
    EXPECT_EQ(qv_config_read_key(file, "MODEL", nullptr, 10), -1);
    EXPECT_EQ(qv_config_read_key(file, "MODEL", buf, 0), -1);
    EXPECT_EQ(qv_config_get("MODEL"), "medium");  // the store is untouched
    // Six reads give four messages: the calls with a null buffer or size 0 return before anything
    // is logged.
    EXPECT_THAT(log_messages(err.text()),
                ElementsAre("TRACE config: MODEL=real (from " + file + ")",
                            "TRACE config: MODEL=re (from " + file + ")",
                            "TRACE config: key 'ONLY_INDENTED' not found in " + file,
                            "DEBUG config: cannot open " + p_ / "missing.txt"));
}

TEST_F(ConfigTest, JoinPathFitsOrWarns) {
    char buf[8];
    // "ab/cde" is 6 bytes plus the terminator and fits size 7 exactly. One more byte fails,
    // although the array has 8, because the size argument is what counts.
    EXPECT_EQ(qv_config_join_path("ab", "cde", buf, 7), 0);
    EXPECT_STREQ(buf, "ab/cde");
    StderrCapture err;
    EXPECT_EQ(qv_config_join_path("ab", "cdef", buf, 7), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(qv_config_join_path("ab", "c", buf, 0), -1);
    EXPECT_EQ(qv_config_join_path("ab", "c", nullptr, 8), -1);
    // Only the text that did not fit is reported; size 0 and the null buffer fail silently.
    EXPECT_THAT(log_messages(err.text()), ElementsAre("WARN config: path too long for ab/cdef"));
}

// Uses no fixture because the parser works on its arguments alone. " =v" is rejected since nothing
// is left before '=' once the blank is dropped, while " #KEY" is accepted because the comment test
// looks at the undropped first character.
TEST(ConfigLineParser, PiecesAndLines) {
    static const struct {
        const char* piece;
        bool ok;
        const char* key;
        const char* value;
    } cases[] = {
        {"KEY=v\n", true, "KEY", "v"}, {" \tKEY= v \r\n", true, "KEY", " v "},
        {"#KEY=v\n", false, "", ""},   {" #KEY=v\n", true, "#KEY", "v"},
        {"\n", false, "", ""},         {"\r\n", false, "", ""},
        {"KEY\n", false, "", ""},      {" =v\n", false, "", ""},
        {"K=a\rb\n", true, "K", "a"},  {"K=\n", true, "K", ""},
    };
    for (const auto& c : cases) {
        std::string key, value;
        EXPECT_EQ(qvutil::config_parse_line(c.piece, &key, &value), c.ok) << c.piece;
        // For a rejected line only the return value matters; the contents of key and value are not
        // checked.
        if (!c.ok) continue;
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(value, c.value);
    }
    std::string key, value;
    // The explicit length of 6 keeps the bytes after the NUL in the piece; a plain literal would
    // stop there. The parser itself must end the value at the NUL.
    ASSERT_TRUE(qvutil::config_parse_line(std::string("K=a\0b\n", 6), &key, &value));
    EXPECT_EQ(value, "a");
    ASSERT_TRUE(qvutil::config_parse_line(std::string(70, 'K') + "=v", &key, &value));
    EXPECT_EQ(key, std::string(63, 'K'));
}

}  // namespace
