#include "common/sha256.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/io.hpp"
#include "common/process.hpp"

namespace qv {
namespace {

TEST(Sha256, KnownVectors) {
    static const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.substr(0, 20));
        EXPECT_EQ(sha256_hex(c.data), c.digest);
        // Fed in uneven pieces, across block borders.
        Sha256 whole, pieces;
        whole.update(c.data);
        for (std::size_t at = 0, step = 1; at < c.data.size(); at += step, step = step % 97 + 13)
            pieces.update(std::string_view(c.data).substr(at, step));
        EXPECT_EQ(pieces.finish(), whole.finish());
    }
}

TEST(Sha256, FileDigestMatchesSha256sum) {
    char dir[] = "/tmp/qv-sha256-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/blob";
    std::string data;
    for (int i = 0; i < 70000; ++i) data += static_cast<char>(i * 7 % 256);
    ASSERT_TRUE(write_file_atomic(path, data, nullptr));
    auto digest = sha256_file_hex(path);
    auto tool = command_output({"sha256sum", path});
    ::unlink(path.c_str());
    ::rmdir(dir);
    ASSERT_TRUE(digest.has_value());
    ASSERT_TRUE(tool.has_value());
    EXPECT_EQ(*digest, tool->substr(0, 64));
    EXPECT_FALSE(sha256_file_hex(path).has_value());
}

}  // namespace
}  // namespace qv
