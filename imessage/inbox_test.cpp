/*
 * Checks the inbox from reading a database row to the files on disk. Rows are built as JSON text
 * by hand and read into messages, whose folder names, meta.json and notice lines are compared with
 * exact expected strings. The tests that touch the disk work in a temporary project, and the
 * attachment test also points HOME into it, because the attachments folder is looked up through
 * "~". Each test builds its own messages and directories, so the tests do not depend on their
 * order.
 */
#include "imessage/inbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "common/process.hpp"
#include "testing/chat_db.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace imessage {
namespace {

using qv::testing::TempProject;

// The names directly inside dir, without descending into subfolders. A set makes the comparison
// independent of the order in which the file system lists them, and an unexpected extra file fails
// it just as a missing one does.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// True when a real JSON parser accepts the file.
bool valid_json_file(const std::string& path) {
    // The parser's three streams go to the null device, so a rejected file shows up only through
    // the exit status: json.load raises an exception and python3 ends with a non-zero code.
    qv::SpawnOptions opts;
    opts.in = qv::Stdio::null();
    opts.out = qv::Stdio::null();
    opts.err = qv::Stdio::null();
    qv::RunResult r;
    // The path is passed as an argument, not pasted into the script, so no character in it can
    // change the Python code. The explicit encoding makes invalid UTF-8 fail too, whatever the
    // locale. A machine without python3 gives false.
    return qv::run({"python3", "-c", "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", path},
                   opts, {}, &r) &&
           r.status.code() == 0;
}

// The replacement works byte by byte, so the name keeps its length except for one dropped leading
// "+". "../../etc/passwd" shows it: the six bytes before "etc" become six underscores, and the
// last slash becomes a seventh.
TEST(SanitizeHandle, EveryHandleBecomesOneHarmlessNameComponent) {
    const struct {
        std::string handle;
        std::string name;
    } cases[] = {
        {"+15551234567", "15551234567"},
        {"+1 555+0", "1_555_0"},
        {"jane.doe@example.com", "jane_doe_example_com"},
        {"a b:c", "a_b_c"},
        {"../../etc/passwd", "______etc_passwd"},
        {"..", "__"},
        {".hidden", "_hidden"},
        {"back\\slash", "back_slash"},
        {std::string("ctl\n\t\x01\x7f"
                     "end"),
         "ctl____end"},
        {"o'brien \"q\" $(x) \xc3\xa9", "o'brien_\"q\"_$(x)_\xc3\xa9"},  // harmless in a name: kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(sanitize_handle(c.handle), c.name);
    }
}

TEST(ReadMessage, FillsTheFieldsAndTheirDefaults) {
    std::string row =
        R"({"ROWID":42,"guid":"G-1","text":"hi","date":)" +
        std::to_string(qv::testing::apple_time(1700000000)) +
        R"(,"is_from_me":0,"service":"SMS","cache_has_attachments":1,"handle_id":"+15551234567",)"
        R"("chat_identifier":"chat9","display_name":"Jane"})";
    // The second argument stands for the current time. A value as small as 5 cannot be confused
    // with the row's date, so the checks on time tell which of the two was used.
    IncomingMessage m = read_message(row, 5);
    EXPECT_EQ(m.text, "hi");
    EXPECT_EQ(m.sender, "+15551234567");
    EXPECT_EQ(m.chat_identifier, "chat9");
    EXPECT_EQ(m.display_name, "Jane");
    EXPECT_EQ(m.service, "SMS");
    EXPECT_EQ(m.guid, "G-1");
    EXPECT_EQ(m.time, 1700000000);
    EXPECT_EQ(m.rowid, 42);
    EXPECT_TRUE(m.has_attachments);
    EXPECT_EQ(folder_name(m), "1700000000_15551234567");

    // Covers three kinds of absence: null (text, service), a present but empty or zero value
    // (handle_id, date), and keys left out altogether, such as cache_has_attachments, which then
    // counts as false.
    IncomingMessage bare =
        read_message(R"({"ROWID":3,"text":null,"date":0,"service":null,"handle_id":""})", 5);
    EXPECT_EQ(bare.text, "");
    EXPECT_EQ(bare.sender, "unknown");
    EXPECT_EQ(bare.service, "iMessage");
    EXPECT_EQ(bare.time, 5);  // no time: now
    EXPECT_FALSE(bare.has_attachments);
    EXPECT_FALSE(worth_delivering(bare));

    // Texts are cut to their fields, never inside a character.
    std::string long_text = std::string(4094, 'x') + "\xc3\xa9";
    // The text is 4094 + 2 = 4096 bytes, one over the limit of 4095. The limit falls between the
    // two bytes of the last character, so the whole character goes and 4094 bytes remain. The
    // handle (300 bytes) and the service (40) are plain ASCII and are cut at exactly 255 and 31.
    IncomingMessage cut =
        read_message("{\"text\":\"" + long_text + "\",\"handle_id\":\"" + std::string(300, 'h') +
                         "\",\"service\":\"" + std::string(40, 's') + "\"}",
                     5);
    EXPECT_EQ(cut.text, std::string(4094, 'x'));
    EXPECT_EQ(cut.sender.size(), 255u);
    EXPECT_EQ(cut.service.size(), 31u);
    // With time 5 the uncut name would be "5_" plus 255 bytes, 257 in all. folder_name cuts it to
    // 240, which leaves room for a suffix such as "_2".
    EXPECT_LE(folder_name(cut).size(), 255u);  // still a name the file system takes
}

TEST(MetaJson, HasTheFieldsInOrderAndTheDisplayNameOnlyWhenSet) {
    IncomingMessage m;
    m.text = "hi";
    m.sender = "+15551234567";
    m.chat_identifier = "chat9";
    m.service = "iMessage";
    m.guid = "G-1";
    m.time = 1700000000;
    m.rowid = 42;
    // The whole document is compared, so a change in order, spacing or final line break fails
    // here. The message text is deliberately absent from the expected output: it is stored in
    // message.txt alone.
    EXPECT_EQ(meta_json(m),
              "{\n"
              "  \"from\": \"+15551234567\",\n"
              "  \"chatIdentifier\": \"chat9\",\n"
              "  \"service\": \"iMessage\",\n"
              "  \"timestamp\": 1700000000,\n"
              "  \"rowid\": 42,\n"
              "  \"guid\": \"G-1\",\n"
              "  \"hasAttachments\": false\n"
              "}\n");
    m.display_name = "Jane \"JD\" Doe";
    m.has_attachments = true;
    std::string json = meta_json(m);
    EXPECT_NE(
        json.find(
            "  \"chatIdentifier\": \"chat9\",\n  \"displayName\": \"Jane \\\"JD\\\" Doe\",\n  \"service\""),
        std::string::npos);
    // With no refused attachments, hasAttachments is the last member and must have no comma after
    // it. The check after the next assignment covers the other case, where the comma and the list
    // follow.
    EXPECT_NE(json.find("  \"hasAttachments\": true\n}\n"), std::string::npos);
    m.refused_attachments = {"/etc/shadow", "a \"b\""};
    EXPECT_NE(meta_json(m).find("  \"hasAttachments\": true,\n"
                                "  \"refusedAttachments\": [\"/etc/shadow\", \"a \\\"b\\\"\"]\n}\n"),
              std::string::npos)
        << meta_json(m);
}

TEST(MetaJson, IsValidJsonWhateverTheTextsHold) {
    TempProject project;
    IncomingMessage m;
    // Each field attacks the quoting differently. This one tries to close the string and add a
    // member, and its final backslash would swallow the closing quote if written raw.
    m.sender = "\"}, \"evil\": true, {\\";
    // The explicit length 17 equals the number of bytes in the literal, control characters
    // included.
    m.display_name = std::string("line\nbreak\ttab\x01\x1f\x7f", 17);
    // Holds a byte that never occurs in UTF-8, a lead byte without its continuation, and an
    // encoded surrogate, which UTF-8 forbids.
    m.chat_identifier = "broken \xff\xc3 utf-8 \xed\xa0\x80";
    m.guid = "\\\\\\";
    m.service = "\xe2\x82\xac\xf0\x9f\x98\x80";
    std::string path = project.write("meta.json", meta_json(m));
    EXPECT_TRUE(valid_json_file(path)) << meta_json(m);
}

TEST(MessageFolder, ASecondMessageWithTheSameNameGetsItsOwnFolder) {
    TempProject project;
    std::string inbox = project.mkdir("inbox");
    IncomingMessage first;
    first.text = "first";
    first.sender = "a@b.c";
    first.time = 1700000000;
    IncomingMessage second = first;
    second.text = "second";

    auto f1 = create_message_folder(inbox, folder_name(first));
    auto f2 = create_message_folder(inbox, folder_name(second));
    // Each call starts again from the plain name, so this one finds both that name and "_2" taken
    // before it reaches "_3".
    auto f3 = create_message_folder(inbox, folder_name(second));
    ASSERT_TRUE(f1 && f2 && f3);
    EXPECT_EQ(*f1, inbox + "/1700000000_a_b_c");
    EXPECT_EQ(*f2, inbox + "/1700000000_a_b_c_2");
    EXPECT_EQ(*f3, inbox + "/1700000000_a_b_c_3");
    write_message_files(*f1, first);
    write_message_files(*f2, second);
    EXPECT_EQ(project.read("inbox/1700000000_a_b_c/message.txt"), "first");
    EXPECT_EQ(project.read("inbox/1700000000_a_b_c_2/message.txt"), "second");
    EXPECT_EQ(entries(*f1), (std::set<std::string>{"message.txt", "meta.json"}));  // no temporary files left

    // A folder that cannot be created is reported, not retried under other names.
    EXPECT_FALSE(create_message_folder(project / "no/such/inbox", "x"));
    // errno belongs to the failed mkdir, so it has to be read before another call can overwrite
    // it.
    EXPECT_EQ(errno, ENOENT);
}

// Only files that really lie in the Messages attachments folder are copied,
// each readable by its owner alone and never over another file; a name that
// leads elsewhere, also through ".." or a link, is refused and reported.
TEST(Attachments, OnlyFilesInsideTheAttachmentsFolderAreCopiedPrivately) {
    TempProject project;
    std::string folder = project.mkdir("inbox/1_x");
    project.write("inbox/1_x/message.txt", "the text");
    std::string attachments = project.mkdir("home/Library/Messages/Attachments");
    std::string spaced = project.write("home/Library/Messages/Attachments/ab/IMG 0001 (1).jpg", "jpeg bytes");
    project.write("home/Library/Messages/Attachments/cd/IMG 0001 (1).jpg", "second jpeg");
    project.write("home/Library/Messages/Attachments/message.txt", "attachment named like our file");
    project.write("secret.txt", "not for senders");
    // The two links point in opposite directions: link-out lies inside the folder but leads out of
    // it, and link-in.jpg lies outside but leads to a file within. Only where a link ends decides,
    // so the first is refused and the second copied.
    std::filesystem::create_symlink(project / "secret.txt", attachments + "/link-out");
    std::filesystem::create_symlink(spaced, project / "link-in.jpg");
    qv::testing::ScopedEnv home("HOME", project / "home");
    // Stops the test unless the lookup finds the folder made above. The result has its links
    // resolved, so equality also needs a project path without links.
    ASSERT_EQ(attachments_root(), attachments);

    // The name is inserted without escaping, so it must contain no quote or backslash.
    auto row = [](const std::string& name) { return "{\"filename\":\"" + name + "\"}"; };
    std::string json = "[" + row(spaced) + "," + row("~/Library/Messages/Attachments/cd/IMG 0001 (1).jpg") +
                       "," + row(attachments + "/message.txt") + "," + row(project / "link-in.jpg") + "," +
                       row(attachments + "/gone.png") + "," + "{\"filename\":null}," +
                       row(attachments + "/ab") + "," + row("/etc/passwd") + "," +
                       row(attachments + "/../../../../secret.txt") + "," + row(attachments + "/link-out") +
                       "," + row("~/../secret.txt") + "]";
    std::vector<std::string> refused;
    // The four copies are the first four rows. The missing file, the null name and the directory
    // "ab" are skipped silently, neither counted nor refused. The last four rows exist but resolve
    // outside the root; /etc/passwd must therefore exist on the machine running the test.
    EXPECT_EQ(copy_attachments(folder, json, attachments_root(), &refused), 4);
    // Refused names are kept as the row gave them, in row order, with "~" and ".." unresolved.
    EXPECT_EQ(refused, (std::vector<std::string>{"/etc/passwd", attachments + "/../../../../secret.txt",
                                                 attachments + "/link-out", "~/../secret.txt"}));
    EXPECT_EQ(entries(folder), (std::set<std::string>{"message.txt", "message_2.txt", "IMG 0001 (1).jpg",
                                                      "IMG 0001 (1)_2.jpg", "IMG 0001 (1)_3.jpg"}));
    EXPECT_EQ(project.read("inbox/1_x/message.txt"), "the text");
    EXPECT_EQ(project.read("inbox/1_x/message_2.txt"), "attachment named like our file");
    EXPECT_EQ(project.read("inbox/1_x/IMG 0001 (1).jpg"), "jpeg bytes");
    EXPECT_EQ(project.read("inbox/1_x/IMG 0001 (1)_2.jpg"), "second jpeg");
    for (const char* copy :
         {"message_2.txt", "IMG 0001 (1).jpg", "IMG 0001 (1)_2.jpg", "IMG 0001 (1)_3.jpg"}) {
        SCOPED_TRACE(copy);
        struct stat st{};
        ASSERT_EQ(::stat((folder + "/" + copy).c_str(), &st), 0);
        // The mask drops the file type bits and keeps the permissions, including set-user-ID,
        // set-group-ID and sticky.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }

    // Without an attachments folder every file is refused.
    qv::testing::ScopedEnv nowhere("HOME", project / "nowhere");
    // copy_attachments appends to the list and does not empty it, so the earlier refusals have to
    // go first.
    refused.clear();
    EXPECT_EQ(copy_attachments(folder, "[" + row(spaced) + "]", attachments_root(), &refused), 0);
    EXPECT_EQ(refused, std::vector<std::string>{spaced});
}

TEST(NoticeLine, ShowsTheStartOfTheTextOnOneLine) {
    IncomingMessage m;
    m.sender = "+15551234567";
    m.service = "iMessage";
    const struct {
        std::string text;
        std::string display_name;
        std::string line;
    } cases[] = {
        {"hello", "", "💬 +15551234567 [iMessage]: hello\n"},
        {"hello", "Jane", "💬 Jane [iMessage]: hello\n"},
        {std::string(80, 'a'), "", "💬 +15551234567 [iMessage]: " + std::string(80, 'a') + "\n"},
        {std::string(100, 'a'), "", "💬 +15551234567 [iMessage]: " + std::string(80, 'a') + "...\n"},
        {"two\r\nlines", "", "💬 +15551234567 [iMessage]: two  lines\n"},
        // 79 bytes and then a two-byte character that would straddle the cut.
        {std::string(79, 'a') + "\xc3\xa9" + "zz", "",
         "💬 +15551234567 [iMessage]: " + std::string(79, 'a') + "...\n"},
        {"", "Jane", "📎 Jane [iMessage]: (attachment)\n"},
        // What the sender wrote cannot act on the terminal.
        {"\x1b[2Jwiped\x07", "J\x1b]0;t\x07", "💬 J\\x1b]0;t\\x07 [iMessage]: \\x1b[2Jwiped\\x07\n"},
        {"", "\x1b[31mred", "📎 \\x1b[31mred [iMessage]: (attachment)\n"},
    };
    // One message is reused, and both varying fields are set on each pass, so nothing carries over
    // between cases. The dots depend on the length of the raw text: 80 bytes get none, while 79 +
    // 2 + 2 = 83 bytes do, even though only 79 are shown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m.text = c.text;
        m.display_name = c.display_name;
        EXPECT_EQ(notice_line(m), c.line);
    }
}

}  // namespace
}  // namespace imessage
