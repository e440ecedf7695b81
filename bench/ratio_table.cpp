#include "bench/ratio_table.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vyxbench {

namespace {

// Seconds per operation, or kilobytes left behind per 1,000 agents.
enum class Unit { Seconds, KilobytesPerThousand };

// ours / reference; the target holds when the median ratio is at most `limit`
// (0: reported, no target). Memory rows compare the medians of the rounds, and
// their target also holds when both sides leave less than 1 KB per 1,000
// agents: a ratio of two such small growths says nothing.
struct RatioRow {
    const char* group;
    const char* comparison;
    const char* ours;
    const char* reference;
    double limit;
    Unit unit = Unit::Seconds;
    // Measured by the 64-bit client, which runs only on a 64-bit system: a
    // table without its samples (a run on a 32-bit one) says so and is whole.
    bool needs64BitClient = false;
};

// Also the smallest reference median that PrintMemoryRow will divide by.
constexpr double kNegligibleKilobytes = 1.0;

constexpr RatioRow kRows[] = {
    {"1", "CheckWhetherFileExists early bound / GetFileAttributesA", "agent.CheckWhetherFileExists",
     "platform.GetFileAttributesA", 1.05},
    {"1", "Copy_File 4 KiB early bound / CopyFileA", "agent.Copy_File", "platform.CopyFileA", 1.05},
    {"2", "GetIDsOfNames from the name cache / ITypeInfo::GetIDsOfNames", "agent.GetIDsOfNames",
     "platform.ITypeInfo.GetIDsOfNames", 0.20},
    {"2", "Invoke of CheckWhetherFileExists / early-bound call",
     "agent.Invoke.CheckWhetherFileExists", "agent.CheckWhetherFileExists", 0},
    {"2", "Invoke through the dual interface / IDispatch from QueryInterface",
     "same-thread.dual.Invoke", "same-thread.IDispatch.Invoke", 0},
    {"2", "script host: CheckWhetherFileExists / its FileSystemObject.FileExists",
     "script.CheckWhetherFileExists", "script.FileSystemObject.FileExists", 0},
    {"2", "script host: late-bound call / IDispatch from QI in C++, in process",
     "script.CheckWhetherFileExists", "same-thread.IDispatch.Invoke", 0},
    {"2", "multithreaded caller: Invoke, dual interface / IDispatch from QI", "mta.dual.Invoke",
     "mta.IDispatch.Invoke", 1.05},
    {"2", "multithreaded caller: Invoke through IDispatch / early-bound call",
     "mta.IDispatch.Invoke", "mta.CheckWhetherFileExists", 0},
    {"3", "surrogate: Invoke, dual interface / IDispatch from QI, own proxies",
     "cross.own.dual.Invoke", "cross.own.IDispatch.Invoke", 1.05},
    {"3", "surrogate: Invoke, dual interface / IDispatch from QI, type-library marshaler",
     "cross.platform.dual.Invoke", "cross.platform.IDispatch.Invoke", 0},
    {"3", "surrogate: Invoke through IDispatch / early-bound call, own proxies",
     "cross.own.IDispatch.Invoke", "cross.own.CheckWhetherFileExists", 0},
    {"3", "surrogate call, own proxies / type-library marshaler",
     "cross.own.CheckWhetherFileExists", "cross.platform.CheckWhetherFileExists", 1.10},
    {"3", "surrogate call, own proxies / in-process call", "cross.own.CheckWhetherFileExists",
     "cross.own.in-process.CheckWhetherFileExists", 0},
    {"3", "surrogate call, type-library marshaler / in-process call",
     "cross.platform.CheckWhetherFileExists", "cross.platform.in-process.CheckWhetherFileExists",
     0},
    {"3", "64-bit client, surrogate: Invoke, dual interface / IDispatch from QI",
     "client64.dual.Invoke", "client64.IDispatch.Invoke", 1.05, Unit::Seconds, true},
    {"3", "32-bit client on a 64-bit system: Invoke, dual / IDispatch from QI",
     "client32.dual.Invoke", "client32.IDispatch.Invoke", 1.05},
    {"3", "64-bit client / 32-bit client, surrogate, early bound",
     "client64.CheckWhetherFileExists", "client32.CheckWhetherFileExists", 0, Unit::Seconds, true},
    {"3", "64-bit client / 32-bit client, surrogate, IDispatch from QI",
     "client64.IDispatch.Invoke", "client32.IDispatch.Invoke", 0, Unit::Seconds, true},
    {"4", "process calling DllRegisterServer / reg import process",
     "register.process.DllRegisterServer", "register.process.reg-import", 1.00},
    {"4", "DllRegisterServer in process, one call / reg import process",
     "register.in-process.DllRegisterServer", "register.process.reg-import", 0},
    {"4", "process loading the DLL, no call / reg import process", "register.process.load-only",
     "register.process.reg-import", 0},
    {"4", "RunScript register 1x / same tree by RegCreateKeyExA+RegSetValueExA",
     "script.register.1x", "script.register.direct-api.1x", 0},
    {"4", "RunScript register, script 2x / 1x", "script.register.2x", "script.register.1x", 2.2},
    {"4", "RunScript register, script 4x / 2x", "script.register.4x", "script.register.2x", 2.2},
    {"4", "RunScript register, script 8x / 4x", "script.register.8x", "script.register.4x", 2.2},
    {"4", "RunScript unregister, script 2x / 1x", "script.unregister.2x", "script.unregister.1x",
     2.2},
    {"4", "RunScript unregister, script 4x / 2x", "script.unregister.4x", "script.unregister.2x",
     2.2},
    {"4", "RunScript unregister, script 8x / 4x", "script.unregister.8x", "script.unregister.4x",
     2.2},
    {"5", "ModuleAlloc+ModuleFree / HeapAlloc+HeapFree, one heap, 1 thread",
     "alloc.ModuleAlloc.one-heap", "alloc.HeapAlloc.one-heap", 1.05},
    {"5", "ModuleAlloc+ModuleFree, extra heaps / HeapAlloc+HeapFree, threads",
     "alloc.ModuleAlloc.extra-heaps.threads", "alloc.HeapAlloc.one-heap.threads", 0},
    {"5", "ModuleAlloc+ModuleFree, extra heaps / one heap, threads",
     "alloc.ModuleAlloc.extra-heaps.threads", "alloc.ModuleAlloc.one-heap.threads", 0},
    {"6", "resident growth, marshalled agents: own proxies / IDispatch marshaler",
     "memory.own-proxies.resident", "memory.platform-marshaler.resident", 1.0,
     Unit::KilobytesPerThousand},
    {"6", "heap growth, marshalled agents: own proxies / IDispatch marshaler",
     "memory.own-proxies.heap", "memory.platform-marshaler.heap", 1.0, Unit::KilobytesPerThousand},
    {"6", "heap growth, stubs alone: run time's delegating stub / IDispatch stub",
     "memory.runtime-delegating-stub.heap", "memory.platform-dispatch-stub.heap", 0,
     Unit::KilobytesPerThousand},
};

// Workload name to its samples by round.
using Samples = std::map<std::string, std::map<int, double>>;

// Adds to what earlier files left in `samples` and `notes`. A file that cannot be opened yields no
// lines and so adds nothing, and lines of any other kind are skipped.
void ReadSampleFile(const char* path, Samples& samples,
                    std::vector<std::pair<std::string, std::string>>& notes) {
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        // Without this, a file with CR LF line ends could leave a carriage return at the end of a
        // note's text.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::istringstream fields(line);
        std::string kind, name;
        std::getline(fields, kind, '\t');
        std::getline(fields, name, '\t');
        if (kind == "sample") {
            int round = 0;
            double seconds = 0;
            fields >> round >> seconds;
            // The last sample wins when a name and round occur twice, so runs that should add
            // rounds need distinct round numbers.
            samples[name][round] = seconds;
        } else if (kind == "note") {
            std::string text;
            // Takes the rest of the line, so a note's text may itself contain tabs.
            std::getline(fields, text);
            // Runs repeated in turns note the same facts each time.
            if (std::find(notes.begin(), notes.end(), std::pair(name, text)) == notes.end()) {
                notes.emplace_back(name, text);
            }
        }
    }
}

// The q-quantile of `values` (0.5: the median), interpolating between ranks.
double Quantile(std::vector<double> values, double q) {
    // Sorts its own copy, so callers' values keep their order. `values` must not be empty, or
    // size() - 1 wraps around. For 1, 2, 3, 4 and q = 0.25 the rank is 0.75, which lies between
    // the values 1 and 2 and gives 1.75; q = 0.5 has rank 1.5 and gives 2.5.
    std::sort(values.begin(), values.end());
    const double rank = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(rank);
    // At q = 1 the rank is already the last index; the clamp keeps the read inside the vector.
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (rank - static_cast<double>(below));
}

double Median(const std::vector<double>& values) {
    return Quantile(values, 0.5);
}

// Picks the unit before rounding: 2.5e-7 prints as "250.0 ns" and 2.5e-6 as "2.50 us", but
// 9.9996e-7 is still below the first limit and prints as "1000.0 ns".
std::string Duration(double seconds) {
    char text[32];
    if (seconds < 1e-6) {
        std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    } else if (seconds < 1e-3) {
        std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    } else if (seconds < 1) {
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.3f s", seconds);
    }
    return text;
}

// Drops the round numbers, so the medians built on it cover all rounds of a side, including those
// the other side lacks.
std::vector<double> Values(const std::map<int, double>& byRound) {
    std::vector<double> values;
    for (const auto& [round, value] : byRound) {
        values.push_back(value);
    }
    return values;
}

std::string Kilobytes(double kilobytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KB/1k", kilobytes);
    return text;
}

// A memory row: the medians of the rounds side by side.
bool PrintMemoryRow(const RatioRow& row, const std::map<int, double>& ours,
                    const std::map<int, double>& reference, const char* target) {
    // Neither map is empty here, because PrintRow calls this only after finding a round that both
    // sides have.
    const double ourMedian = Median(Values(ours));
    const double referenceMedian = Median(Values(reference));
    const bool negligible =
        ourMedian < kNegligibleKilobytes && referenceMedian < kNegligibleKilobytes;
    // A reference below 1 KB, which may be 0 or negative, is not divided by; the ratio column then
    // shows "-".
    const bool hasRatio = referenceMedian >= kNegligibleKilobytes;
    const double ratio = hasRatio ? ourMedian / referenceMedian : 0;
    // With a limit of 1.0, medians of 120 and 150 give 0.800 and "met", and 0.4 against 0.2 is
    // "met" because both are negligible. 3 against 0.5 has no ratio and is not negligible, so it
    // is "MISSED".
    const char* verdict = row.limit <= 0                                   ? "-"
                          : negligible || (hasRatio && ratio <= row.limit) ? "met"
                                                                           : "MISSED";
    char ratioText[16] = "-";
    if (hasRatio) {
        std::snprintf(ratioText, sizeof ratioText, "%.3fx", ratio);
    }
    // Quartiles and range stay "-" because no ratio per round is shown for memory.
    std::printf("%-2s %-66s %8s %-11s %-11s %6u %-8s %-7s %10s %10s\n", row.group, row.comparison,
                ratioText, "-", "-", static_cast<unsigned>(ours.size()), target, verdict,
                Kilobytes(ourMedian).c_str(), Kilobytes(referenceMedian).c_str());
    return true;
}

// False when the row has no rounds that both sides measured.
bool PrintRow(const RatioRow& row, const Samples& samples) {
    std::vector<double> ratios;
    auto ours = samples.find(row.ours);
    auto reference = samples.find(row.reference);
    if (ours != samples.end() && reference != samples.end()) {
        for (const auto& [round, value] : ours->second) {
            auto paired = reference->second.find(round);
            // Memory rows only need both sides measured: their growth may be 0.
            if (paired != reference->second.end() &&
                (paired->second > 0 || row.unit == Unit::KilobytesPerThousand)) {
                ratios.push_back(value / paired->second);
            }
        }
    }
    char target[16] = "report";
    if (row.limit > 0) {
        std::snprintf(target, sizeof target, "<= %.2fx", row.limit);
    }
    if (ratios.empty() && row.needs64BitClient && ours == samples.end()) {
        std::printf("%-2s %-66s %8s %-11s %-11s %6s %-8s %s\n", row.group, row.comparison, "-", "",
                    "", "", target, "not measured: no 64-bit client ran");
        return true;
    }
    if (ratios.empty()) {
        std::printf("%-2s %-66s %8s %-11s %-11s %6s %-8s\n", row.group, row.comparison, "no data",
                    "", "", "", target);
        return false;
    }
    if (row.unit == Unit::KilobytesPerThousand) {
        return PrintMemoryRow(row, ours->second, reference->second, target);
    }
    const double ratio = Median(ratios);
    char quartiles[32];
    std::snprintf(quartiles, sizeof quartiles, "%.3f-%.3f", Quantile(ratios, 0.25),
                  Quantile(ratios, 0.75));
    char range[32];
    std::snprintf(range, sizeof range, "%.3f-%.3f", Quantile(ratios, 0), Quantile(ratios, 1));
    const char* verdict = row.limit <= 0 ? "-" : ratio <= row.limit ? "met" : "MISSED";
    std::printf("%-2s %-66s %7.3fx %-11s %-11s %6u %-8s %-7s %10s %10s\n", row.group,
                row.comparison, ratio, quartiles, range, static_cast<unsigned>(ratios.size()),
                target, verdict, Duration(Median(Values(ours->second))).c_str(),
                Duration(Median(Values(reference->second))).c_str());
    return true;
}

} // namespace

int PrintRatioTable(int fileCount, char** files) {
    Samples samples;
    std::vector<std::pair<std::string, std::string>> notes;
    for (int index = 0; index < fileCount; ++index) {
        ReadSampleFile(files[index], samples, notes);
    }
    std::printf("Ratio = ours / reference, time per operation: the median of the rounds' ratios,\n"
                "each round pairing the two sides measured close together. Spread: the middle\n"
                "half of the rounds (quartiles) and all of them (range). Times: median per "
                "operation.\n"
                "Group 6: kilobytes left behind per 1,000 agents, the median of the rounds; the\n"
                "ratio of the medians where the reference leaves 1 KB or more.\n\n");
    std::printf("%-2s %-66s %8s %-11s %-11s %6s %-8s %-7s %10s %10s\n", "G", "Comparison", "Ratio",
                "Quartiles", "Range", "Rounds", "Target", "Verdict", "Ours", "Reference");
    bool complete = true;
    for (const RatioRow& row : kRows) {
        // PrintRow stands left of && so that it runs for every row; the other way round, the first
        // row without data would stop all later rows from being printed.
        complete = PrintRow(row, samples) && complete;
    }
    std::printf("\n");
    for (const auto& [key, text] : notes) {
        // Notes whose name contains ".iterations" are read but left out of the table's footer.
        if (key.find(".iterations") == std::string::npos) {
            std::printf("note: %s = %s\n", key.c_str(), text.c_str());
        }
    }
    // With no files at all every row lacks data, so the table is still printed and the result is
    // 1.
    return complete ? 0 : 1;
}

} // namespace vyxbench
