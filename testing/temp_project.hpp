// A fresh temporary project directory per test, removed with everything in
// it when the test ends.
#pragma once

#include <string>
#include <string_view>

namespace qv::testing {

class TempProject {
public:
    TempProject();
    ~TempProject();
    TempProject(const TempProject&) = delete;
    TempProject& operator=(const TempProject&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(std::string_view relative) const;

    // Writes a file below the project, creating its folders; returns its path.
    std::string write(std::string_view relative, std::string_view content, unsigned mode = 0644) const;
    // The file's content, or empty when it cannot be read.
    std::string read(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    // Creates a folder and its parents; returns its path.
    std::string mkdir(std::string_view relative) const;

private:
    std::string path_;
};

// Removes a tree even where a run left folders without permissions.
void remove_tree(const std::string& path);

}  // namespace qv::testing
