/*
 * Checks the UUID text against its pattern and against fixed inputs, and uses an ordinary ten-byte
 * file as the device to provoke a short read.
 */
#include "common/random.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "common/io.hpp"

namespace qv {
namespace {

TEST(RandomUuid, VersionFourTextsThatDiffer) {
    // The fixed 4 is the version digit; [89ab] are the values left when the top two variant bits
    // are 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = random_uuid();
        ASSERT_TRUE(id);
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 50u);
    // With all bytes zero only the forced bits show: 0x40 in byte 6, 0x80 in byte 8.
    EXPECT_EQ(uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");
    UuidBytes all;
    all.fill(0xff);
    EXPECT_EQ(uuid_v4_text(all), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(RandomBytes, AShortOrMissingDeviceIsAnError) {
    char dir[] = "/tmp/qv-random-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string short_device = std::string(dir) + "/short";
    std::string err;
    ASSERT_TRUE(write_file_atomic(short_device, "0123456789", &err)) << err;
    unsigned char buf[16] = {};
    EXPECT_FALSE(random_bytes(buf, sizeof buf, short_device.c_str()));
    // Each call opens the device anew, so this one starts at "0" again despite the failed read
    // before.
    EXPECT_TRUE(random_bytes(buf, 10, short_device.c_str()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 10), "0123456789");
    EXPECT_FALSE(random_bytes(buf, sizeof buf, (std::string(dir) + "/missing").c_str()));
    ::unlink(short_device.c_str());
    ::rmdir(dir);
}

}  // namespace
}  // namespace qv
