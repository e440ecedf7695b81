#include "tools/client/doctor_output.h"

#include "tools/client/doctor_expectations.h"

#include <cstdio>

namespace vyxclient {

namespace {

// Control characters escaped as JSON does; for JSON also quotes and
// backslashes. Every other character stays as it is (the output is UTF-8).
std::wstring Escaped(const std::wstring& text, bool json) {
    std::wstring escaped;
    for (wchar_t c : text) {
        switch (c) {
        case L'"':
            escaped += json ? L"\\\"" : L"\"";
            break;
        case L'\\':
            escaped += json ? L"\\\\" : L"\\";
            break;
        case L'\n':
            escaped += L"\\n";
            break;
        case L'\r':
            escaped += L"\\r";
            break;
        case L'\t':
            escaped += L"\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                wchar_t code[8];
                std::swprintf(code, 8, L"\\u%04x", static_cast<unsigned>(c));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

std::wstring JsonString(const std::wstring& text) {
    return L"\"" + Escaped(text, true) + L"\"";
}

std::wstring Member(const wchar_t* name, const std::wstring& value) {
    return JsonString(name) + L": " + value;
}

} // namespace

std::wstring EscapedText(const std::wstring& text) {
    return Escaped(text, false);
}

const wchar_t* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return L"ok";
    case Verdict::Warning:
        return L"warning";
    case Verdict::Failure:
        return L"failure";
    case Verdict::Skipped:
        return L"skipped";
    }
    return L"failure";
}

CheckCounts Count(const CheckList& checks) {
    CheckCounts counts;
    for (const Check& check : checks) {
        switch (check.verdict) {
        case Verdict::Ok:
            ++counts.ok;
            break;
        case Verdict::Warning:
            ++counts.warnings;
            break;
        case Verdict::Failure:
            ++counts.failures;
            break;
        case Verdict::Skipped:
            ++counts.skipped;
            break;
        }
    }
    return counts;
}

std::wstring TextReport(const CheckList& checks, const std::wstring& headline) {
    const ExpectedRegistration& expected = ThisBuild();
    std::wstring text = L"vyxfsa-client doctor: the registration of vyxfsa.dll " +
                        expected.versionText + L", class " + expected.classId;
    if (!headline.empty()) {
        text += L"\n" + EscapedText(headline);
    }
    for (const Check& check : checks) {
        std::wstring verdict = VerdictName(check.verdict);
        verdict.resize(7, L' ');
        text += L"\n" + verdict + L" [" + check.view + L"] " + check.name + L": " +
                EscapedText(check.found);
        if (!check.mend.empty()) {
            text += L" -- mend: " + EscapedText(check.mend);
        }
        if (!check.run.empty()) {
            text += L" -- run: " + EscapedText(check.run);
        }
    }
    CheckCounts counts = Count(checks);
    text += L"\n" + std::to_wstring(counts.ok) + L" ok, " + std::to_wstring(counts.warnings) +
            L" warning(s), " + std::to_wstring(counts.failures) + L" failure(s), " +
            std::to_wstring(counts.skipped) + L" skipped";
    return text;
}

std::wstring JsonReport(const CheckList& checks, const std::wstring& headline, int exitStatus) {
    const ExpectedRegistration& expected = ThisBuild();
    CheckCounts counts = Count(checks);
    std::wstring json = L"{\n";
    json += L"  " + Member(L"version", JsonString(expected.versionText)) + L",\n";
    json += L"  " + Member(L"classId", JsonString(expected.classId)) + L",\n";
    json += L"  " + Member(L"headline", JsonString(headline)) + L",\n";
    json += L"  " + Member(L"checks", L"[");
    for (size_t i = 0; i < checks.size(); ++i) {
        const Check& check = checks[i];
        json += std::wstring(i == 0 ? L"" : L",") + L"\n    {" +
                Member(L"view", JsonString(check.view)) + L", " +
                Member(L"check", JsonString(check.name)) + L", " +
                Member(L"verdict", JsonString(VerdictName(check.verdict))) + L", " +
                Member(L"found", JsonString(check.found)) + L", " +
                Member(L"mend", JsonString(check.mend)) + L", " +
                Member(L"run", JsonString(check.run)) + L"}";
    }
    json += L"\n  ],\n";
    json += L"  " + Member(L"ok", std::to_wstring(counts.ok)) + L",\n";
    json += L"  " + Member(L"warnings", std::to_wstring(counts.warnings)) + L",\n";
    json += L"  " + Member(L"failures", std::to_wstring(counts.failures)) + L",\n";
    json += L"  " + Member(L"skipped", std::to_wstring(counts.skipped)) + L",\n";
    json += L"  " + Member(L"exitStatus", std::to_wstring(exitStatus)) + L"\n}";
    return json;
}

} // namespace vyxclient
