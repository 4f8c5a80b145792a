/*
 * Checks the decoder of archived message texts and the hexadecimal step before it. Archives are
 * built by typedstream_body and then cut or patched at markers found by searching, so that each
 * refusal of the decoder is reached with its own reason.
 */
#include "imessage/attributed_body.hpp"

#include <gtest/gtest.h>

#include "testing/chat_db.hpp"

namespace imessage {
namespace {

using qv::testing::typedstream_body;

TEST(AttributedBody, DecodesTheStringOfEveryLengthForm) {
    const std::string cases[] = {
        "",
        "hello",
        std::string(0x80, 'a'),                       // the longest one-byte length
        std::string(0x81, 'b'),                       // the shortest 0x81 length
        std::string(70000, 'c'),                      // a 0x82 length
        "caf\xc3\xa9 \xe7\x95\x8c \xf0\x9f\x98\x80",  // two-, three- and four-byte characters
        "\xef\xbf\xbc look at this \xef\xbf\xbc",     // attachments' places
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.substr(0, 20) + " (" + std::to_string(text.size()) + " bytes)");
        EXPECT_EQ(attributed_body_text(typedstream_body(text)), text);
        std::string mutable_string = typedstream_body(text);
        // The length byte changes together with the name, from 8 to 15, because the decoder looks
        // for the two as one key.
        mutable_string.replace(mutable_string.find("\x08NSString"), 9, "\x0fNSMutableString");
        EXPECT_EQ(attributed_body_text(mutable_string), text);
    }
}

TEST(AttributedBody, WhatDoesNotDecodeGivesNoText) {
    const std::string good = typedstream_body("hello there");
    std::string bad_utf8 = typedstream_body("ab\xff");
    std::string unknown_form = good;
    // Two bytes past the start of the marker stands the length byte; 0x83 is the first value the
    // decoder does not know.
    unknown_form[unknown_form.find("\x01+") + 2] = '\x83';
    // The cuts move forward through the archive. In the row of 300 characters, four bytes remain
    // from the marker on: the marker itself, 0x81 and one of the two length bytes.
    const struct {
        std::string blob;
        std::string why;
    } cases[] = {
        {"", "not a typedstream"},
        {"hello", "not a typedstream"},
        {"bplist00\xd4\x01\x02", "not a typedstream"},
        {std::string("\x04\x0bstreamtyped\x81\xe8\x03", 16), "no attributed string"},
        {good.substr(0, good.find("NSString")), "no string object"},
        {good.substr(0, good.find("\x01+") + 1), "no string value"},
        {good.substr(0, good.find("\x01+") + 2), "cut short"},
        {good.substr(0, good.find("hello") + 4), "cut short"},
        {typedstream_body(std::string(300, 'x')).substr(0, typedstream_body("").find("\x01+") + 4),
         "cut short"},
        {bad_utf8, "not UTF-8"},
        {unknown_form, "unknown length form"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::string why;
        EXPECT_EQ(attributed_body_text(c.blob, &why), std::nullopt);
        EXPECT_EQ(why, c.why);
    }
    // No prefix of an archive that ends inside the text gives a text.
    std::string long_body = typedstream_body(std::string(200, 'z'));
    // One past the last z. The decoder needs nothing after the text, so the longest prefix tried
    // lacks exactly one byte of it.
    std::size_t end_of_text = long_body.find(std::string(200, 'z')) + 200;
    for (std::size_t n = 0; n < end_of_text; ++n)
        EXPECT_EQ(attributed_body_text(long_body.substr(0, n)), std::nullopt);
}

TEST(AttributedBody, HexAsSqliteWritesIt) {
    // The size is given because the expected bytes include a NUL, which would otherwise end the
    // literal.
    EXPECT_EQ(from_hex("48690A00ff"), std::string("Hi\n\0\xff", 5));
    EXPECT_EQ(from_hex(""), "");
    EXPECT_EQ(from_hex("abc"), std::nullopt);
    EXPECT_EQ(from_hex("zz"), std::nullopt);
}

}  // namespace
}  // namespace imessage
