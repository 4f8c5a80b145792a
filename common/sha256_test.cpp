/*
 * Checks digests against known answers, against the same data fed in pieces, and against the
 * sha256sum tool. The file test gathers both digests first, then removes its temporary file and
 * directory, and only afterwards asserts on the results, so a mismatch leaves nothing behind. The
 * last test covers the length, digit and letter-case rules for digest texts.
 */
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
        // The steps run 1, 14, 27 and so on up to 105, then 105 % 97 + 13 = 21, so pieces are both
        // shorter and longer than a 64-byte block. at must advance by the step just used before
        // step changes, or bytes would be skipped or repeated; substr shortens the last piece.
        for (std::size_t at = 0, step = 1; at < c.data.size(); at += step, step = step % 97 + 13)
            pieces.update(std::string_view(c.data).substr(at, step));
        EXPECT_EQ(pieces.finish(), whole.finish());
    }
}

TEST(Sha256, FileDigestIsTheContentsWhateverTheName) {
    char dir[] = "/tmp/qv-sha256-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // sha256sum escapes such a name in its output; the contents decide here.
    std::string path = std::string(dir) + "/a\\b\nc";
    std::string data;
    // 7 and 256 share no factor, so the data cycles through every byte value, NUL and newline
    // included.
    for (int i = 0; i < 70000; ++i) data += static_cast<char>(i * 7 % 256);
    ASSERT_TRUE(write_file_atomic(path, data, nullptr));
    std::string digest, err;
    bool ok = file_sha256(path, &digest, &err);
    ExitStatus st;
    // The tool reads standard input, so its output carries no file name to escape. The path
    // arrives as $0 and is never parsed as shell code.
    auto tool = command_output({"sh", "-c", "sha256sum < \"$0\"", path}, &st);
    ::unlink(path.c_str());
    ::rmdir(dir);
    ASSERT_TRUE(ok) << err;
    ASSERT_TRUE(tool.has_value());
    EXPECT_EQ(digest, tool->substr(0, 64));
    EXPECT_FALSE(file_sha256(path, &digest, &err));
    EXPECT_EQ(err, path + ": No such file or directory");
}

TEST(Sha256, DigestTexts) {
    const std::string hex(64, 'a');
    EXPECT_TRUE(is_sha256_hex(hex));
    EXPECT_FALSE(is_sha256_hex(hex + "a"));
    // The length is right here, so the result depends on the final g alone.
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
    EXPECT_EQ(parse_sha256_text("  " + std::string(64, 'A') + "  image.tar\n"), hex);
    EXPECT_EQ(parse_sha256_text("not a digest"), "");
}

}  // namespace
}  // namespace qv
