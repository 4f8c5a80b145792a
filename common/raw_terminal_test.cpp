/*
 * Opens pseudo-terminals and compares their attributes and file status flags before, during and
 * after a RawTerminal's life, including a move, then tries a pipe, which is not a terminal.
 */
#include "common/raw_terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.hpp"

namespace qv {
namespace {

// Owns both ends of a pseudo-terminal. If openpty fails both stay empty, which the test notices by
// checking slave.
struct Pty {
    UniqueFd master, slave;
    Pty() {
        int m = -1, s = -1;
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) == 0) master.reset(m), slave.reset(s);
    }
};

// Starts from zeroed attributes, so a failed tcgetattr yields zeros rather than garbage.
termios modes(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    return t;
}

TEST(RawTerminal, SwitchesToRawAndPutsEverythingBackOnce) {
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking);
        Pty pty;
        ASSERT_TRUE(pty.slave);
        termios before = modes(pty.slave.get());
        int flags_before = ::fcntl(pty.slave.get(), F_GETFL);
        {
            RawTerminal raw;
            ASSERT_TRUE(raw.enable(pty.slave.get(), {.read_wait_tenths = 1, .nonblocking = nonblocking}));
            // A refused second enable must not save the raw attributes as the original ones, or
            // the comparisons after the block would fail.
            EXPECT_FALSE(raw.enable(pty.slave.get(), {}));  // already raw
            termios now = modes(pty.slave.get());
            EXPECT_EQ(now.c_lflag & (ECHO | ICANON | IEXTEN | ISIG), 0u);
            EXPECT_EQ(now.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON), 0u);
            EXPECT_EQ(now.c_oflag & OPOST, 0u);
            EXPECT_EQ(now.c_cc[VMIN], 0);
            EXPECT_EQ(now.c_cc[VTIME], 1);
            EXPECT_EQ((::fcntl(pty.slave.get(), F_GETFL) & O_NONBLOCK) != 0, nonblocking);
            // Moving hands the duty to restore over; the moved-from owner
            // restores nothing.
            RawTerminal moved(std::move(raw));
            raw.restore();
            // Canonical mode is still off, so the restore() on the moved-from object touched
            // nothing.
            EXPECT_EQ(modes(pty.slave.get()).c_lflag & ICANON, 0u);
        }
        // The block has ended, so the destructor of moved has done the one real restore.
        termios after = modes(pty.slave.get());
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(::fcntl(pty.slave.get(), F_GETFL), flags_before);
    }
}

TEST(RawTerminal, NotATerminalChangesNothing) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd r(fds[0]), w(fds[1]);
    RawTerminal raw;
    // Asks for non-blocking mode to show that the refusal comes before the flags are touched.
    EXPECT_FALSE(raw.enable(r.get(), {.nonblocking = true}));
    EXPECT_FALSE(raw.active());
    EXPECT_EQ(::fcntl(r.get(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace qv
