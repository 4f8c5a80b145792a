#include "common/stop_signal.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "common/time.hpp"

namespace qv {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(StopSignal, ASignalIsRecordedWakesTheLoopAndEndsASleep) {
    ASSERT_TRUE(install_stop_handlers({SIGUSR1, SIGUSR2}));
    ASSERT_TRUE(open_wake_pipe());  // once is enough; a second call keeps the pipe
    ASSERT_GE(wake_fd(), 0);
    EXPECT_FALSE(stop_requested());

    // A wake-up alone is no stop request.
    wake();
    EXPECT_TRUE(readable(wake_fd()));
    drain_wake();
    EXPECT_FALSE(readable(wake_fd()));
    sleep_unless_stopped(1);
    EXPECT_FALSE(stop_requested());

    // The signal comes from another thread, before or during the sleep:
    // either way the sleep of a minute ends at once.
    std::thread sender([] { ::kill(::getpid(), SIGUSR1); });
    long long start = monotonic_ms();
    sleep_unless_stopped(60000);
    sender.join();
    EXPECT_LT(monotonic_ms() - start, 30000);
    EXPECT_EQ(stop_signal(), SIGUSR1);

    // The first signal stays the answer; later ones still wake.
    drain_wake();
    ::kill(::getpid(), SIGUSR2);
    EXPECT_EQ(stop_signal(), SIGUSR1);
    EXPECT_TRUE(readable(wake_fd()));
}

}  // namespace
}  // namespace qv
