// The gateway's unit under a real `systemd --user`: started for a project
// folder whose name needs escaping, it is active only once the gateway
// serves, works in that folder, and stops cleanly. The manager runs in
// private mount and network namespaces: a tmpfs /run marks the namespace as
// booted with systemd (the manager refuses to start otherwise), and the
// unit's default port cannot meet another gateway of the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"

namespace {

using namespace qv::testing;

const char* const kScript = R"(set -eu
work=$1 project=$2
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system
ip link set lo up
export XDG_RUNTIME_DIR=$work/runtime SYSTEMD_UNIT_PATH=$work/units:
mkdir -m 700 "$XDG_RUNTIME_DIR"
/lib/systemd/systemd --user >"$work/manager.log" 2>&1 &
manager=$!
trap 'kill $manager; wait $manager' EXIT
for i in $(seq 1 300); do [ -S "$XDG_RUNTIME_DIR/systemd/private" ] && break; sleep 0.1; done
unit="quelvane-host@$(systemd-escape --path "$project").service"
echo "unit $unit"
systemctl --user start "$unit"
# Type=notify: start returns once the gateway said READY=1, so it answers now.
curl -s --max-time 10 http://127.0.0.1:7432/health
echo
systemctl --user show -p ActiveState -p NotifyAccess "$unit"
cat "$project/.quelvane/host.pid"
echo
systemctl --user stop "$unit"
systemctl --user show -p ActiveState -p Result "$unit"
[ -e "$project/.quelvane/host.pid" ] && echo "pid file left" || echo "pid file removed"
)";

TEST(SystemdUser, GatewayUnitIsReadyInItsProjectFolderAndStops) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for private mount and network namespaces";
    if (::access("/lib/systemd/systemd", X_OK) != 0) GTEST_SKIP() << "systemd is not installed";
    TempProject dir;
    std::string project = dir.mkdir("web app-1");
    dir.mkdir("units");
    // The unit as installing writes it, naming the built program.
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/dist/quelvane-host@.service.in");
    std::string unit((std::istreambuf_iterator<char>(in)), {});
    unit.replace(unit.find("@QV_BINDIR@"), 11, QV_BIN_DIR);
    dir.write("units/quelvane-host@.service", unit);
    dir.write("test.sh", kScript);

    Invocation how;
    how.args = {"-m", "-n", "--propagation", "private", "/bin/bash", dir / "test.sh", dir.path(), project};
    how.timeout_ms = 180000;
    Outcome o = run_bin("/usr/bin/unshare", how);
    ASSERT_EQ(o.status, 0) << o.out << o.err << dir.read("manager.log");
    // The folder's blank and dash escaped as systemd escapes paths.
    EXPECT_TRUE(contains(o.out, "\\x20app\\x2d1.service\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "{\"status\":\"ok\"}\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "ActiveState=active\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "7432")) << o.out;  // the pid file, in the project folder
    EXPECT_TRUE(contains(o.out, "ActiveState=inactive\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "Result=success\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "pid file removed\n")) << o.out;
}

}  // namespace
