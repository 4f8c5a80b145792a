/*
 * Runs a program inside a temporary project and can swap in a fake osascript for it. The swap goes
 * through unshare and a small shell script, which mounts the fake over /usr/bin and then turns
 * into the program.
 */
#include "testing/imessage_fixture.hpp"

#include <unistd.h>

namespace imessage::testing {

ImessageProject::ImessageProject() {
    program = "quelvane-imessage";
    cwd = path();
    env = {{"HOME", path()}, {"TZ", "UTC"}};
}

void ImessageProject::configure(const std::map<std::string, std::string>& keys) const {
    std::string text = "# written by the test\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\n";
    project.write(".quelvane/quelvane-env.txt", text);
}

qv::testing::Outcome ImessageProject::run_with_osascript(const std::string& osascript_body,
                                                         const std::vector<std::string>& args,
                                                         bool hide_sqlite) const {
    std::string fake_dir = project.mkdir(".fake-usr-bin");
    project.write(".fake-usr-bin/osascript", "#!/bin/sh\n" + osascript_body, 0755);
    // Inside the namespace an overlay puts the fake beside the real programs
    // of /usr/bin; the mounts vanish with the namespace.
    std::string setup = "mount -t overlay overlay -o \"lowerdir=$1:/usr/bin\" /usr/bin || exit 99\n";
    // Has to follow the overlay mount, which would otherwise cover it.
    if (hide_sqlite) setup += "mount --bind /dev/null /usr/bin/sqlite3 || exit 99\n";
    // shift drops the fake folder, leaving the program and its arguments; exec makes the program's
    // exit status that of the whole run.
    setup += "shift; exec \"$@\"\n";
    std::vector<std::string> words{"-m"};
    if (::geteuid() != 0) words = {"-r", "-m"};  // a user namespace maps us to root
    words.insert(words.end(), {"--", "/bin/sh", "-c", setup, "sh", fake_dir});
    std::vector<std::string> inner = argv(args);
    words.insert(words.end(), inner.begin(), inner.end());
    // The copy keeps the runner's other settings; the inner command was built from this object,
    // whose program is unchanged.
    qv::testing::Runner in_namespace = *this;
    in_namespace.program = "/usr/bin/unshare";
    return in_namespace.run(words);
}

}  // namespace imessage::testing
