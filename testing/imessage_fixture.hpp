// Running the built quelvane-imessage in a fresh project: the project is the
// working directory and HOME, the time zone is UTC, and the IMSG_ keys come
// from the project's .quelvane/quelvane-env.txt, as a user would set them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"

namespace imessage::testing {

class ImessageProject : public qv::testing::Runner {
  public:
    qv::testing::TempProject project;

    ImessageProject();

    const std::string& path() const { return project.path(); }
    std::string operator/(std::string_view relative) const { return project / relative; }

    // Writes the project's quelvane-env.txt with these keys.
    void configure(const std::map<std::string, std::string>& keys) const;

    // Runs the program (quelvane-imessage unless program says otherwise) in
    // a private mount namespace in which /usr/bin/osascript is a script with
    // the given body (a shell script; the machine's /usr/bin is untouched)
    // and, with hide_sqlite, /usr/bin/sqlite3 is no program at all.
    qv::testing::Outcome run_with_osascript(const std::string& osascript_body, const std::vector<std::string>& args,
                                            bool hide_sqlite = false) const;
};

}  // namespace imessage::testing
