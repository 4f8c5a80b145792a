#include "testing/imessage_fixture.hpp"

#include <unistd.h>

namespace imessage::testing {

void ImessageProject::configure(const std::map<std::string, std::string>& keys) const {
    std::string text = "# written by the test\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\n";
    project.write(".quelvane/quelvane-env.txt", text);
}

std::map<std::string, std::optional<std::string>> ImessageProject::environment(
    const std::map<std::string, std::optional<std::string>>& extra) const {
    std::map<std::string, std::optional<std::string>> env = {{"HOME", path()}, {"TZ", "UTC"}};
    for (const auto& [k, v] : extra) env[k] = v;
    return env;
}

qv::testing::Outcome ImessageProject::run(const std::vector<std::string>& args,
                                          const std::map<std::string, std::optional<std::string>>& extra_env) const {
    qv::testing::Invocation how;
    how.args = args;
    how.env = environment(extra_env);
    how.cwd = path();
    return qv::testing::run_bin("quelvane-imessage", how);
}

qv::testing::Outcome ImessageProject::run_with_osascript(const std::string& osascript_body,
                                                         const std::vector<std::string>& args,
                                                         bool hide_sqlite) const {
    std::string fake_dir = project.mkdir(".fake-usr-bin");
    project.write(".fake-usr-bin/osascript", "#!/bin/sh\n" + osascript_body, 0755);
    // Inside the namespace an overlay puts the fake beside the real programs
    // of /usr/bin; the mounts vanish with the namespace.
    std::string setup = "mount -t overlay overlay -o \"lowerdir=$1:/usr/bin\" /usr/bin || exit 99\n";
    if (hide_sqlite) setup += "mount --bind /dev/null /usr/bin/sqlite3 || exit 99\n";
    setup += "shift; exec \"$@\"\n";
    qv::testing::Invocation how;
    how.args = {"-m"};
    if (::geteuid() != 0) how.args = {"-r", "-m"};  // a user namespace maps us to root
    for (const char* a : {"--", "/bin/sh", "-c"}) how.args.push_back(a);
    how.args.push_back(setup);
    how.args.push_back("sh");
    how.args.push_back(fake_dir);
    how.args.push_back(qv::testing::bin_path("quelvane-imessage"));
    how.args.insert(how.args.end(), args.begin(), args.end());
    how.env = environment();
    how.cwd = path();
    return qv::testing::run_bin("/usr/bin/unshare", how);
}

}  // namespace imessage::testing
