#pragma once
// One line of the registration check: where it looked, what it found, and how
// to mend it when it is not ok.

#include <string>
#include <vector>

namespace vyxclient {

// Skipped: the line could not be checked because of a fault that another line
// reports (a cause is reported once), or it does not apply to this process.
enum class Verdict { Ok, Warning, Failure, Skipped };

struct Check {
    std::wstring view; // "32-bit", "64-bit" (a registry view) or "live"
    std::wstring name; // the thing checked, e.g. "DllSurrogate"
    Verdict verdict = Verdict::Ok;
    std::wstring found; // what is there, with the registry path or file it came from
    std::wstring mend;  // the step that mends it, in words; empty when ok
    // A command that performs the mend exactly as printed, from an elevated
    // prompt; empty when the mend is a step that no command of ours can do safely.
    std::wstring run;
};

using CheckList = std::vector<Check>;

const wchar_t* VerdictName(Verdict verdict);

// A mend in words and, where one is safe, the command that performs it.
struct Mend {
    std::wstring text;
    std::wstring run;
};

inline Check Ok(std::wstring view, std::wstring name, std::wstring found) {
    return {std::move(view), std::move(name), Verdict::Ok, std::move(found), {}, {}};
}
inline Check Warn(std::wstring view, std::wstring name, std::wstring found, Mend mend) {
    return {std::move(view),  std::move(name),      Verdict::Warning,
            std::move(found), std::move(mend.text), std::move(mend.run)};
}
inline Check Fail(std::wstring view, std::wstring name, std::wstring found, Mend mend) {
    return {std::move(view),  std::move(name),      Verdict::Failure,
            std::move(found), std::move(mend.text), std::move(mend.run)};
}
inline Check Skip(std::wstring view, std::wstring name, std::wstring found) {
    return {std::move(view), std::move(name), Verdict::Skipped, std::move(found), {}, {}};
}

} // namespace vyxclient
