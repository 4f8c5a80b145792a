/*
 * Checks the time and name texts by their form, their buffer limits and values recomputed
 * independently from the clock and the process id. The random device is swapped for a small file
 * with chosen bytes or for a path that does not exist, which makes the random results predictable
 * and triggers the fallbacks. Tests that depend on the current second read the clock before and
 * after the call and try again when it has moved on.
 */
#include "libqvutil/qv_time.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>

#include "common/text.hpp"
#include "libqvutil/qv_internal.hpp"
#include "libqvutil/qv_log.hpp"
#include "testing/log_lines.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace {

using qv::testing::StderrCapture;
using qv::testing::TempProject;
using ::testing::ElementsAre;

// The device path outlives a test object, so it is put back after each test; otherwise the next
// one would read from a file in a project folder that is gone.
class TimeTest : public ::testing::Test {
  protected:
    void TearDown() override { qvutil::set_random_device("/dev/urandom"); }

    // The random device becomes a file holding exactly these bytes.
    void random_from(const std::string& bytes) { qvutil::set_random_device(p_.write("random", bytes)); }

    TempProject p_;
};

// Formats the local date with the C library directly, so that the expectation does not pass
// through the code under test. The 32-byte buffer is ample for the short date formats used here.
std::string today(const char* format) {
    time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

TEST_F(TimeTest, TextsAndTheirBufferSizes) {
    using Fn = void (*)(char*, std::size_t);
    static const struct {
        const char* name;
        // This pointer type also picks the buffer overload, since each of the three names has a
        // std::string form as well.
        Fn fn;
        std::size_t need;
        const char* pattern;
    } cases[] = {
        {"clock", qv_time_clock, 9, R"(\d\d:\d\d:\d\d)"},
        {"datetime", qv_time_datetime, 20, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"},
        {"session id", qv_session_id, 21, R"(\d{8}-\d{6}-[0-9a-f]{4})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        // The filler makes the length check meaningful: strlen can equal need - 1 only if the
        // terminator was written in exactly that place.
        std::memset(buf, 'Z', sizeof buf);
        c.fn(buf, c.need);
        EXPECT_TRUE(std::regex_match(buf, std::regex(c.pattern))) << buf;
        EXPECT_EQ(std::strlen(buf), c.need - 1);
        std::memset(buf, 'Z', sizeof buf);
        // One byte too few must give an empty text, not a shortened one.
        c.fn(buf, c.need - 1);
        EXPECT_STREQ(buf, "");
        // The previous call left a terminator here, so a visible character is needed to show that
        // size 0 writes nothing.
        buf[0] = 'Z';
        c.fn(buf, 0);
        EXPECT_EQ(buf[0], 'Z');
        c.fn(nullptr, c.need);  // nothing happens
    }
    EXPECT_TRUE(qv_time_datetime().starts_with(today("%Y-%m-%d")));
    EXPECT_EQ(qv_time_clock().size(), 8u);
}

TEST_F(TimeTest, SessionIdNamesTheSecondAndTheProcess) {
    // The expected id is computed from the second read before the call, so it is valid only if
    // that second is still current afterwards.
    for (int attempt = 0; attempt < 5; ++attempt) {
        time_t before = std::time(nullptr);
        std::string id = qv_session_id();
        if (std::time(nullptr) != before) continue;  // crossed a second: try again
        struct tm tm {};
        localtime_r(&before, &tm);
        char expected[32];
        std::strftime(expected, sizeof expected, "%Y%m%d-%H%M%S", &tm);
        // The same rule worked out again: process id XOR time, cut to 16 bits and printed with
        // leading zeros.
        unsigned disc = (static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(before)) & 0xFFFF;
        EXPECT_EQ(id, qv::strprintf("%s-%04x", expected, disc));
        return;
    }
    FAIL() << "the clock kept crossing seconds";
}

TEST_F(TimeTest, GuidIsAVersion4Uuid) {
    // Two positions are fixed by the UUID format: the third group starts with the version digit 4,
    // the fourth with 8, 9, a or b for the variant.
    static const std::regex form(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string g = qv_guid();
        ASSERT_TRUE(std::regex_match(g, form)) << g;
        seen.insert(g);
    }
    // Also shows that the random device was in use, because the fallback repeats its text within a
    // second.
    EXPECT_EQ(seen.size(), 200u);

    char buf[40];
    EXPECT_EQ(qv_guid(buf, 37), 0);
    EXPECT_EQ(std::strlen(buf), 36u);
    std::memset(buf, 'Z', sizeof buf);
    // 36 bytes would hold the characters but not the terminator.
    EXPECT_EQ(qv_guid(buf, 36), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(qv_guid(nullptr, 37), -1);
}

TEST_F(TimeTest, GuidFallsBackToASeededGenerator) {
    qvutil::set_random_device(p_ / "no-such-device");
    for (int attempt = 0; attempt < 5; ++attempt) {
        time_t before = std::time(nullptr);
        StderrCapture err;
        // Each call seeds the generator afresh, so both start from the same state as long as the
        // second does not change.
        std::string first = qv_guid(), second = qv_guid();
        if (std::time(nullptr) != before) continue;
        EXPECT_EQ(first, second);
        // The generator: state = time ^ pid; each byte is bits 16..23 of the
        // next state.
        std::uint32_t state = static_cast<std::uint32_t>(before) ^ static_cast<std::uint32_t>(::getpid());
        unsigned char b[16];
        for (auto& byte : b) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<unsigned char>(state >> 16);
        }
        // Replaces the upper four bits with version 4, for example a7 becomes 47.
        b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
        // Replaces the top two bits with the variant 10, for example e5 becomes a5.
        b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
        std::string expected;
        for (int i = 0; i < 16; ++i) {
            // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
            if (i == 4 || i == 6 || i == 8 || i == 10) expected += '-';
            expected += qv::strprintf("%02x", b[i]);
        }
        EXPECT_EQ(first, expected);
        // One warning for each of the two calls.
        EXPECT_THAT(log_messages(err.text()),
                    ElementsAre("WARN time: crypto random unavailable, using fallback for GUID",
                                "WARN time: crypto random unavailable, using fallback for GUID"));
        return;
    }
    FAIL() << "the clock kept crossing seconds";
}

TEST_F(TimeTest, RandomBytesComeWholeOrNotAtAll) {
    random_from("\x01\x02\x03\x04\x05");
    unsigned char buf[8] = {};
    EXPECT_EQ(qv_random_bytes(buf, 5), 0);
    EXPECT_EQ(std::memcmp(buf, "\x01\x02\x03\x04\x05", 5), 0);
    // Only the return code is checked, since the buffer may already hold the bytes that were
    // available.
    EXPECT_EQ(qv_random_bytes(buf, 8), -1);  // the device runs dry
    qvutil::set_random_device(p_ / "no-such-device");
    EXPECT_EQ(qv_random_bytes(buf, 1), -1);
}

TEST_F(TimeTest, FriendlyNamePicksWordsByTheRandomNumber) {
    // Copies the number in the machine's own byte order, so reading it back into a 32-bit integer
    // gives r on either kind of machine.
    auto bytes_of = [](std::uint32_t r) { return std::string(reinterpret_cast<const char*>(&r), sizeof r); };
    // The high half of r is the surname index and the low half the adjective index. The rows take
    // the first and the last entry of both lists, one step past the end, and index 1.
    static const struct {
        std::uint32_t r;
        const char* words;
    } cases[] = {
        {0, "admiring_agnesi"},
        {(109u << 16) | 99u, "zen_zuse"},
        {(110u << 16) | 100u, "admiring_agnesi"},  // indexes wrap
        {(1u << 16) | 1u, "agile_archimedes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        random_from(bytes_of(c.r));
        EXPECT_EQ(qv_friendly_name(), today("%Y_%m_%d_") + c.words);
    }

    // Without the device: process id XOR time, silently.
    qvutil::set_random_device(p_ / "no-such-device");
    auto adjectives = qvutil::friendly_adjectives();
    auto surnames = qvutil::friendly_surnames();
    for (int attempt = 0; attempt < 5; ++attempt) {
        time_t before = std::time(nullptr);
        StderrCapture err;
        auto name = qv_friendly_name();
        if (std::time(nullptr) != before) continue;
        std::uint32_t r = static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(before);
        EXPECT_EQ(name,
                  today("%Y_%m_%d_") + adjectives[(r & 0xFFFF) % 100] + "_" + surnames[(r >> 16) % 110]);
        // Unlike the UUID, this fallback must not log a warning.
        EXPECT_EQ(err.text(), "");
        break;
    }

    char buf[64];
    std::memset(buf, 'Z', sizeof buf);
    // 47 is refused although the names are shorter; the limit is the fixed 48 and not the length
    // of the actual text.
    EXPECT_EQ(qv_friendly_name(buf, 47), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(qv_friendly_name(nullptr, 48), -1);
    EXPECT_EQ(qv_friendly_name(buf, 48), 0);
}

TEST_F(TimeTest, WordLists) {
    auto adjectives = qvutil::friendly_adjectives();
    ASSERT_EQ(adjectives.size(), 100u);
    EXPECT_STREQ(adjectives[0], "admiring");
    // Fixing an entry in the middle as well catches words that were moved while the count stayed
    // right.
    EXPECT_STREQ(adjectives[56], "optimistic");
    EXPECT_STREQ(adjectives[99], "zen");

    auto surnames = qvutil::friendly_surnames();
    ASSERT_EQ(surnames.size(), 110u);
    std::vector<std::string> words(surnames.begin(), surnames.end());
    EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
    // The sort check accepts equal neighbours, so duplicates need this count.
    EXPECT_EQ(std::set<std::string>(words.begin(), words.end()).size(), 110u);
    for (const auto& w : words) {
        EXPECT_TRUE(std::regex_match(w, std::regex("[a-z]+"))) << w;
        // The longest name still fits the 48-byte buffer.
        EXPECT_LE(std::string("2026_02_14_optimistic_").size() + w.size(), 47u) << w;
    }
}

}  // namespace
