#include "tests/registration/long_path_folder.h"

#include <gtest/gtest.h>

namespace vyxtest {

namespace {

std::wstring LongForm(const std::wstring& path) {
    return L"\\\\?\\" + path;
}

} // namespace

LongPathFolder::LongPathFolder() : scratch_("long"), path_(Widen(scratch_.path())) {
    for (wchar_t letter : {L'a', L'b', L'c'}) {
        path_ += L"\\" + std::wstring(100, letter);
        if (!::CreateDirectoryW(LongForm(path_).c_str(), nullptr)) {
            ADD_FAILURE() << "cannot create " << Narrow(path_) << ": " << ::GetLastError();
        }
        folders_.push_back(path_);
    }
}

LongPathFolder::~LongPathFolder() {
    for (const std::wstring& file : files_) {
        ::DeleteFileW(LongForm(file).c_str());
    }
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
        ::RemoveDirectoryW(LongForm(*folder).c_str());
    }
}

std::wstring LongPathFolder::Copy(const std::string& from, const std::wstring& name) {
    std::wstring to = path_ + L"\\" + name;
    if (!::CopyFileW(Widen(from).c_str(), LongForm(to).c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy to " << Narrow(to) << ": " << ::GetLastError();
    }
    files_.push_back(to);
    return to;
}

PathOfLength::PathOfLength(const std::string& from, const std::wstring& name, size_t length)
    : scratch_("len") {
    const std::wstring base = Widen(scratch_.path()) + L"\\";
    const size_t fixed = base.size() + 1 + name.size();
    if (length <= fixed) {
        ADD_FAILURE() << "a path of " << length << " characters cannot hold " << Narrow(name);
        return;
    }
    folder_ = base + std::wstring(length - fixed, L'd');
    file_ = folder_ + L"\\" + name;
    if (!::CreateDirectoryW(LongForm(folder_).c_str(), nullptr)) {
        ADD_FAILURE() << "cannot create " << Narrow(folder_) << ": " << ::GetLastError();
    }
    if (!::CopyFileW(Widen(from).c_str(), LongForm(file_).c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy to " << Narrow(file_) << ": " << ::GetLastError();
    }
}

PathOfLength::~PathOfLength() {
    ::DeleteFileW(LongForm(file_).c_str());
    ::RemoveDirectoryW(LongForm(folder_).c_str());
}

} // namespace vyxtest
