// The pure parts of quelvane-unshare: reading the index page, image forms,
// kernel releases, the masked command line and what the container executes.
#include "unshare/container.hpp"
#include "unshare/id_map.hpp"
#include "unshare/image_store.hpp"
#include "unshare/listing.hpp"
#include "unshare/sandbox.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace unshare {
namespace {

TEST(ParseIndex, ReadsQuotedLinksAndSizeCells) {
    // The two lengths sit on either side of the limit, suffix included: 99 characters are
    // accepted, and 96 + 4 = 100 are dropped.
    std::string name99(95, 'n');  // 95 + ".tar" = 99
    std::string name100(96, 'm');
    // Sizes are read with or without thousands separators: 3,145,728 is 3 * 1048576, so "3.0 MB".
    // Exactly 1 GiB is still printed as "1024.0 MB", while 2 GiB becomes "2.0 GB". Zero shows as
    // "?", and so does a link whose size cell is missing or, as for far.tar, lies 200 blanks
    // further on.
    std::string page =
        "<html><body><table>\n"
        "<tr><td><a href=\"quelvane-alpine.tar\">quelvane-alpine.tar</a></td><td class=\"length\">3,145,728</td></tr>\n"
        "<tr><td><a href=\"big.tar\">big.tar</a></td><td class=\"length\">1073741824</td></tr>\n"
        "<tr><td><a href=\"huge.tar\">huge.tar</a></td><td class=\"length\">2147483648</td></tr>\n"
        "<tr><td><a href=\"zero.tar\">zero.tar</a></td><td class=\"length\">0</td></tr>\n"
        "<tr><td><a href=\"" + name99 + ".tar\">x</a></td></tr>\n"
        "<tr><td><a href=\"" + name100 + ".tar\">x</a></td></tr>\n"
        "<a href=\".tar\">empty</a><a href=\"notes.txt\">no</a>"
        "<a href=\"far.tar\">far</a>" + std::string(200, ' ') + "<td class=\"length\">5</td>\n"
        "<a href=\"big.tar\">twice</a>";
    auto entries = parse_index(page);
    struct {
        const char* name;
        const char* size;
    } expected[] = {
        {"quelvane-alpine", "3.0 MB"}, {"big", "1024.0 MB"}, {"huge", "2.0 GB"}, {"zero", "?"},
        {name99.c_str(), "?"},         {"far", "?"},         {"big", "?"},
    };
    // The loop below indexes expected by the entry count, so a wrong count has to end the test
    // here.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i].name, expected[i].name);
        EXPECT_EQ(entries[i].size, expected[i].size);
    }
}

TEST(ParseIndex, LinkAtTheStartOfThePageAndAfterAnAngleBracket) {
    // A name runs from the nearest double quote or ">" before it, blanks
    // included.
    auto entries = parse_index("first.tar\" <b>second.tar\"</b> x.tar\"");
    // No href is needed: the text before each .tar" is enough. The third name begins right after
    // the ">" of the closing tag, which is why its blank stays.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "first");
    EXPECT_EQ(entries[1].name, "second");
    EXPECT_EQ(entries[2].name, " x");
}

TEST(ImageForms, ArgumentDecidesArchiveRootfsAndName) {
    struct {
        const char* arg;
        bool ok;
        ImageForm form;
        const char* archive;
        const char* rootfs;
        const char* name;
    } cases[] = {
        {"./alpine.tar", true, ImageForm::local_archive, "./alpine.tar", "/h/rootfs/alpine", "alpine"},
        {"/srv/img/alpine.tar.gz", true, ImageForm::local_archive, "/srv/img/alpine.tar.gz", "/h/rootfs/alpine",
         "alpine"},
        {"../up/base", true, ImageForm::local_archive, "../up/base", "/h/rootfs/base", "base"},
        {"alpine.tar", true, ImageForm::named_with_suffix, "/h/images/alpine.tar", "/h/rootfs/alpine.tar",
         "alpine.tar"},
        {".tar", false, ImageForm::local_archive, "", "", ""},
        {"alpine", true, ImageForm::named, "/h/images/alpine.tar", "/h/rootfs/alpine", "alpine"},
        {"team/alpine", true, ImageForm::named, "/h/images/team/alpine.tar", "/h/rootfs/team/alpine", "team/alpine"},
        // Names that would leave the store, and stems that would make the
        // store's own folders a root file system.
        {"..", false, ImageForm::local_archive, "", "", ""},
        {"a/../../etc", false, ImageForm::named, "", "", ""},
        {"x/..", false, ImageForm::named, "", "", ""},
        {"evil/...tar/..", false, ImageForm::named, "", "", ""},
        {"", false, ImageForm::named, "", "", ""},
        {"./", false, ImageForm::local_archive, "", "", ""},
        {"/srv/..", false, ImageForm::local_archive, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        // The form depends on the text alone, so it is checked for refused arguments as well: ".."
        // counts as a local archive although describe_image turns it down.
        EXPECT_EQ(image_form(c.arg), c.form);
        Image img;
        bool ok = describe_image(c.arg, "/h", &img);
        ASSERT_EQ(ok, c.ok);
        // The empty strings in refused rows only fill the table; img is not looked at after a
        // failure.
        if (!ok) continue;
        EXPECT_EQ(img.archive, c.archive);
        EXPECT_EQ(img.rootfs, c.rootfs);
        EXPECT_EQ(img.name, c.name);
    }
}

// The limit is 5.11, the first kernel that lets an unprivileged user namespace mount overlayfs.
// The parts are compared as numbers, major first: 5.10 is too old, yet 6.1 passes although its
// minor is below 11. A missing minor reads as 0, and a release that does not start with a digit
// reads as 0.0, which means no overlay.
TEST(KernelRelease, FirstTwoNumbersChooseTheFileSystemMode) {
    struct {
        const char* release;
        int major, minor;
        bool overlay;
    } cases[] = {
        {"5.10.0-28-amd64", 5, 10, false}, {"5.11.0", 5, 11, true}, {"6.1.0-13-amd64", 6, 1, true},
        {"6", 6, 0, true},                 {"4.19", 4, 19, false},  {"linux-6.1", 0, 0, false},
        {"", 0, 0, false},                 {"6.18.44-fc", 6, 18, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        // Starting from -1 shows that both results are written even for an empty release, where 0
        // is expected.
        int major = -1, minor = -1;
        kernel_version(c.release, &major, &minor);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(overlay_supported(major, minor), c.overlay);
    }
}

// The value is taken as one shell word, so quoted pieces joined by an escaped quote vanish
// together behind a single ***. The option is recognised when it is quoted itself and in its "="
// form, but not as the start of a longer word such as --patience. With no value after it nothing
// changes.
TEST(MaskSecrets, TokenAfterPatNeverShows) {
    struct {
        const char* command;
        const char* shown;
    } cases[] = {
        {"quelvane-agent 'bot' --sdk --pat 'ghp_s3cret' -m 'x'", "quelvane-agent 'bot' --sdk --pat *** -m 'x'"},
        {"a --pat ghp_plain -p 'hi'", "a --pat *** -p 'hi'"},
        {"a --pat 'it'\\''s \"quoted\"' -p x", "a --pat *** -p x"},
        {"a --pat \"dq $x\" --pat=second", "a --pat *** --pat=***"},
        {"a --pat", "a --pat"},
        {"echo --patience 'ok'", "echo --patience 'ok'"},
        {"echo '--pat' tok", "echo '--pat' ***"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(mask_secrets(c.command), c.shown);
    }
}

// A plan lists programs in the order they are tried: the GUI script, the entrypoint, then the
// command itself or a shell. With a command the shell is /bin/sh even where bash exists; bash only
// matters for an interactive start. There the entrypoint receives the login shell as its arguments
// and ends the plan, while the GUI script gets none and is followed by the shell.
TEST(ExecPlan, FirstMatchAndFallThrough) {
    using V = std::vector<std::string>;
    // Puts the program in front of its argument vector so that a plan compares as plain lists. The
    // second word of each expected row is therefore argv[0]: "/bin/sh", "sh", "-c" runs /bin/sh
    // under the name sh.
    auto flat = [](const std::vector<ExecChoice>& plan) {
        std::vector<V> out;
        for (const auto& c : plan) {
            V v{c.program};
            v.insert(v.end(), c.argv.begin(), c.argv.end());
            out.push_back(v);
        }
        return out;
    };
    const char* ep = "/usr/local/bin/quelvane-entrypoint";
    struct {
        std::optional<std::string> command;
        bool gui, entrypoint, bash;
        std::vector<V> plan;
    } cases[] = {
        {"ls", true, true, true,
         {{"/entrypoint-gui.sh", "entrypoint-gui.sh", "/bin/sh", "-c", "ls"},
          {ep, "quelvane-entrypoint", "/bin/sh", "-c", "ls"},
          {"/bin/sh", "sh", "-c", "ls"}}},
        {std::nullopt, true, false, true, {{"/entrypoint-gui.sh", "entrypoint-gui.sh"}, {"/bin/bash", "bash", "-l"}}},
        {"ls", false, true, false,
         {{ep, "quelvane-entrypoint", "/bin/sh", "-c", "ls"}, {"/bin/sh", "sh", "-c", "ls"}}},
        {"ls", false, false, true, {{"/bin/sh", "sh", "-c", "ls"}}},
        {std::nullopt, false, true, true, {{ep, "quelvane-entrypoint", "/bin/bash", "-l"}}},
        {std::nullopt, false, true, false, {{ep, "quelvane-entrypoint", "/bin/sh", "-l"}}},
        {std::nullopt, false, false, true, {{"/bin/bash", "bash", "-l"}}},
        {"", false, false, false, {{"/bin/sh", "sh", "-l"}}},  // an empty command is interactive
        // A program path with plain words is tried directly, the shell after.
        {"/bin/true x", false, false, true, {{"/bin/true", "/bin/true", "x"}, {"/bin/sh", "sh", "-c", "/bin/true x"}}},
        {"./run  --n=1 ", false, true, true,
         {{ep, "quelvane-entrypoint", "/bin/sh", "-c", "./run  --n=1 "},
          {"./run", "./run", "--n=1"},
          {"/bin/sh", "sh", "-c", "./run  --n=1 "}}},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        // The empty second member is the word list, which the next table fills instead of the
        // command.
        EXPECT_EQ(flat(exec_plan({c.command, {}, c.gui, c.entrypoint, c.bash})), c.plan);
    }
    // Several words run as an argument vector: no shell, an entrypoint gets
    // them as its arguments, a bare name is looked up on the PATH.
    struct {
        bool gui, entrypoint;
        std::vector<V> plan;
    } words[] = {
        {false, false, {{"ls", "ls", "-la", "/"}}},
        {true, true,
         {{"/entrypoint-gui.sh", "entrypoint-gui.sh", "ls", "-la", "/"},
          {ep, "quelvane-entrypoint", "ls", "-la", "/"},
          {"ls", "ls", "-la", "/"}}},
    };
    for (const auto& c : words) {
        SCOPED_TRACE(c.plan.size());
        // Bash is reported as present here, yet neither plan falls back to a shell.
        EXPECT_EQ(flat(exec_plan({std::nullopt, {"ls", "-la", "/"}, c.gui, c.entrypoint, true})), c.plan);
    }
}

// Only what every shell would run as it stands is taken apart.
TEST(PlainCommandWords, OnlyAPathWithPlainWords) {
    using V = std::vector<std::string>;
    // A result allows exec_plan to try the program directly; nullopt leaves the command to the
    // shell. The first word needs a slash and no "=", while a later A=1 is an ordinary argument.
    // Blanks and tabs separate words and are dropped at both ends.
    const struct {
        const char* command;
        std::optional<V> words;
    } cases[] = {
        {"/bin/true", V{"/bin/true"}},
        {" /usr/bin/env\tA=1 -u x,y:z@h%2+ ", V{"/usr/bin/env", "A=1", "-u", "x,y:z@h%2+"}},
        {"true", std::nullopt},                  // a built-in or a PATH lookup
        {"A=/bin/x /bin/true", std::nullopt},    // an assignment
        {"/bin/echo $HOME", std::nullopt},       // expansion
        {"/bin/echo 'a b'", std::nullopt},       // quoting
        {"/bin/ls *", std::nullopt},             // a pattern
        {"/bin/ls ~", std::nullopt},             // the home
        {"/bin/true > /x", std::nullopt},        // a redirection
        {"/bin/true; /bin/false", std::nullopt}, // a list
        {"/bin/true\n/bin/false", std::nullopt},
        {"/bin/true # note", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_command_words(c.command), c.words) << c.command;
    // The length is given because a view made from the bare literal would end at the NUL: 9
    // characters of path, the NUL and the x make 11.
    EXPECT_EQ(plain_command_words(std::string_view("/bin/true\0x", 11)), std::nullopt);  // a NUL
}

// Replacement goes byte by byte: the last name is one letter in two UTF-8 bytes, so two
// underscores follow the one that ends the prefix.
TEST(DigestVariable, NameUpperCasedOtherCharactersUnderscored) {
    struct {
        const char* name;
        const char* var;
    } cases[] = {{"quelvane-alpine", "IMAGE_SHA256_QUELVANE_ALPINE"},
                 {"img.tar", "IMAGE_SHA256_IMG_TAR"},
                 {"a/b_c9", "IMAGE_SHA256_A_B_C9"},
                 {"\xc3\xa9", "IMAGE_SHA256___"}};
    for (const auto& c : cases) EXPECT_EQ(digest_variable(c.name), c.var) << c.name;
}

TEST(SubordinateRange, FoundByNameOrIdAndMalformedLinesSkipped) {
    // Lines have the form of /etc/subuid: a name or numeric id, the first subordinate id, and how
    // many follow. The pair returned is start and count, not start and end, so alice holds 100000
    // to 165535.
    std::string text = "alice:100000:65536\nbob:x:5\n1002:300000:1000\nbob:200000:65536\n";
    struct {
        const char* name;
        unsigned long id;
        std::optional<std::pair<unsigned long, unsigned long>> range;
    } cases[] = {
        {"alice", 1000, std::make_pair(100000UL, 65536UL)},
        {"bob", 1001, std::make_pair(200000UL, 65536UL)},  // the malformed line is skipped
        {"carol", 1002, std::make_pair(300000UL, 1000UL)},  // by numeric id
        {"dave", 1003, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(subordinate_range(text, c.name, c.id), c.range) << c.name;
}

TEST(RandomUuid, VersionFourLayout) {
    // The third group starts with the version, 4. The fourth starts with 8, 9, a or b because the
    // top two bits of that digit are fixed at 10. regex_match has to cover the whole string, so
    // extra characters fail too.
    std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::string a = random_uuid(), b = random_uuid();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace unshare
