#pragma once
// One line of the registration check: where it looked, what it found, and how
// to mend it when it is not ok.

#include <string>
#include <vector>

namespace vyxclient {

enum class Verdict { Ok, Warning, Failure };

struct Check {
    std::wstring view; // "32-bit", "64-bit" (a registry view) or "live"
    std::wstring name; // the thing checked, e.g. "DllSurrogate"
    Verdict verdict = Verdict::Ok;
    std::wstring found; // what is there, with the registry path or file it came from
    std::wstring mend;  // the command or step that mends it; empty when ok
};

using CheckList = std::vector<Check>;

const wchar_t* VerdictName(Verdict verdict);

inline Check Ok(std::wstring view, std::wstring name, std::wstring found) {
    return {std::move(view), std::move(name), Verdict::Ok, std::move(found), {}};
}
inline Check Warn(std::wstring view, std::wstring name, std::wstring found, std::wstring mend) {
    return {std::move(view), std::move(name), Verdict::Warning, std::move(found), std::move(mend)};
}
inline Check Fail(std::wstring view, std::wstring name, std::wstring found, std::wstring mend) {
    return {std::move(view), std::move(name), Verdict::Failure, std::move(found), std::move(mend)};
}

} // namespace vyxclient
