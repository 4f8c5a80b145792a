// What the example agent writes into its session directory
// ".quelvane/sessions/<id>": meta.json, events.jsonl, conversation.json,
// numbered message files and the done marker.
#pragma once

#include <string>
#include <vector>

namespace qv_example {

struct ConversationMessage {
    std::string role;  // user, assistant, tool_use, tool_result
    std::string content, tool_id, tool_name, tool_input;
    bool has_content = false, has_tool_id = false, has_tool_name = false, has_tool_input = false;
    bool is_error = false;
};

class Session {
  public:
    Session(std::string id, std::string model, std::string provider, std::string prompt);

    const std::string& id() const { return id_; }
    const std::string& prompt() const { return prompt_; }
    // The directory written into now (the staging one while staging).
    std::string dir() const;
    std::string final_dir() const;
    bool set_up() const { return set_up_; }

    // Sets a meta.json key before the set-up ("omit" as value leaves it out).
    void set_meta(const std::string& key, const std::string& value);
    // Creates the directory, meta.json and conversation.json with the prompt.
    bool setup(std::string* err);
    bool stage(std::string* err);
    bool publish(std::string* err);

    // The next numbered message file of a kind.
    bool write_message(const std::string& kind, const std::string& text, std::string* err);
    // A file of exactly that name, complete before it appears.
    bool write_named(const std::string& name, const std::string& text, std::string* err);
    // Entries of that name that no reader can take as a file: a FIFO (whose
    // opening for reading waits for a writer), a symbolic link.
    bool make_fifo(const std::string& name, std::string* err);
    bool make_link(const std::string& name, const std::string& target, std::string* err);
    void set_next_number(long n) { next_number_ = n; }
    void set_extension(const std::string& ext) { extension_ = ext; }

    bool add_conversation(const ConversationMessage& m, std::string* err);
    bool append_log(const std::string& event, const std::string& data, std::string* err);
    bool mark_done(std::string* err);
    bool done() const { return done_; }

  private:
    bool write_conversation(std::string* err);

    std::string id_, prompt_;
    std::vector<std::pair<std::string, std::string>> meta_;  // key, JSON value
    std::vector<ConversationMessage> conversation_;
    std::string created_;
    long next_number_ = 1;
    std::string extension_ = ".txt";
    bool set_up_ = false, staging_ = false, done_ = false;
};

// Local time as "YYYY-MM-DD HH:MM:SS".
std::string local_timestamp();

}  // namespace qv_example
