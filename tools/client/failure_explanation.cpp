#include "tools/client/failure_explanation.h"

#include "tools/client/console_output.h"

namespace vyxclient {

namespace {

enum class Kind { Missing, File, Folder };

Kind KindOf(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return Kind::Missing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::Folder : Kind::File;
}

// The folder that holds `path`; empty for a root or a name without a folder.
std::wstring ParentOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash == 0) {
        return {};
    }
    std::wstring parent = path.substr(0, slash);
    if (parent.size() == 2 && parent[1] == L':') {
        return {}; // "C:": the drive's root is there or the name is refused anyway
    }
    return parent;
}

// The Win32 error a result carries, under either of the agent's conventions.
DWORD Win32Error(HRESULT result) {
    const DWORD bits = static_cast<DWORD>(result);
    if ((bits & 0xFFFF0000u) == 0x80070000u) {
        return bits & 0xFFFFu;
    }
    return result > 0 ? bits : 0;
}

// The destination's folder when it is missing, and how to make it.
std::wstring MissingDestinationFolder(const std::wstring& destination) {
    const std::wstring parent = ParentOf(destination);
    if (parent.empty() || KindOf(parent) != Kind::Missing) {
        return {};
    }
    return L"the folder of the destination, " + Quoted(parent) +
           L", does not exist; create it first (vyxfsa-client mkdir " + Quoted(parent) + L")";
}

std::wstring ExplainTransfer(Command command, DWORD error, const std::wstring& source,
                             const std::wstring& destination) {
    const wchar_t* verb = command == Command::Move ? L"move" : L"copy";
    const Kind sourceKind = KindOf(source);
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        if (sourceKind == Kind::Missing) {
            return L"the source " + Quoted(source) + L" does not exist";
        }
        return MissingDestinationFolder(destination);
    }
    if (error == ERROR_ACCESS_DENIED && command == Command::Copy) {
        if (sourceKind == Kind::Folder) {
            return Quoted(source) + L" is a folder; copy works on files only (move moves a "
                                    L"folder)";
        }
        if (KindOf(destination) == Kind::Folder) {
            return L"the destination " + Quoted(destination) +
                   L" is a folder; name the file to create in it";
        }
    }
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return L"the destination " + Quoted(destination) + L" exists already; " + verb +
               (command == Command::Move ? L" never replaces a file or folder"
                                         : L" --fail-if-exists does not replace it") +
               L": choose another name";
    }
    return {};
}

} // namespace

std::wstring ExplainFailure(Command command, HRESULT result,
                            const std::vector<std::wstring>& sent) {
    const DWORD error = Win32Error(result);
    switch (command) {
    case Command::Move:
    case Command::Copy:
        return ExplainTransfer(command, error, sent[0], sent[1]);
    case Command::Delete:
        if (error == ERROR_FILE_NOT_FOUND) {
            return L"the file " + Quoted(sent[0]) + L" does not exist";
        }
        if (error == ERROR_ACCESS_DENIED && KindOf(sent[0]) == Kind::Folder) {
            return Quoted(sent[0]) + L" is a folder; delete works on files only";
        }
        if (error == ERROR_PATH_NOT_FOUND) {
            const std::wstring parent = ParentOf(sent[0]);
            return parent.empty() || KindOf(parent) != Kind::Missing
                       ? std::wstring()
                       : L"its folder " + Quoted(parent) + L" does not exist, nor does the file";
        }
        return {};
    case Command::MakeFolder:
        if (error == ERROR_PATH_NOT_FOUND) {
            const std::wstring parent = ParentOf(sent[0]);
            return parent.empty() ? std::wstring()
                                  : L"its parent folder " + Quoted(parent) +
                                        L" does not exist; mkdir creates one folder at a time: "
                                        L"create the parent first";
        }
        return {};
    default:
        return {};
    }
}

std::wstring QuotedNameWarning(const std::wstring& name) {
    if (name.find(L'"') == std::wstring::npos) {
        return {};
    }
    return L"vyxfsa-client: warning: " + name +
           L" holds a quotation mark (\"), which no file name can hold: the shell passed "
           L"the quotes on, so the name is not the one you meant; give it without them";
}

std::wstring DriveRelativeWarning(const std::wstring& name) {
    const bool drive =
        name.size() > 2 && name[1] == L':' &&
        ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z'));
    if (!drive || name[2] == L'\\' || name[2] == L'/') {
        return {};
    }
    const std::wstring root = name.substr(0, 2);
    return L"vyxfsa-client: warning: " + name + L" has no \\ after " + root +
           L", so it names a path relative to the current folder of drive " + root +
           L", not one below " + root +
           L"\\; if the shell took its backslashes, quote it "
           L"('" +
           root + L"\\...')";
}

} // namespace vyxclient
