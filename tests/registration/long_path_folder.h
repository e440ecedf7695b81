#pragma once
// A scratch folder tree whose file paths are longer than MAX_PATH, made and
// removed through the platform's long-path form ("\\?\"), which the ANSI
// file calls cannot take.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace vyxtest {

class LongPathFolder {
public:
    LongPathFolder();
    ~LongPathFolder();
    LongPathFolder(const LongPathFolder&) = delete;
    LongPathFolder& operator=(const LongPathFolder&) = delete;

    // Copies `from` into the folder as `name`; the copy's full path.
    std::wstring Copy(const std::string& from, const std::wstring& name);

private:
    ScratchDirectory scratch_;
    std::wstring path_;
    std::vector<std::wstring> folders_;
    std::vector<std::wstring> files_;
};

// A scratch folder holding one folder whose name makes a copy's full path
// exactly as long as asked: the boundary of what registration accepts.
class PathOfLength {
public:
    // `length` counts the characters of the copy's path, without a terminator.
    PathOfLength(const std::string& from, const std::wstring& name, size_t length);
    ~PathOfLength();
    PathOfLength(const PathOfLength&) = delete;
    PathOfLength& operator=(const PathOfLength&) = delete;
    const std::wstring& path() const { return file_; }

private:
    ScratchDirectory scratch_;
    std::wstring folder_;
    std::wstring file_;
};

} // namespace vyxtest
