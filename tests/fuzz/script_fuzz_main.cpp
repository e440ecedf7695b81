// A long fuzzing run of the registry script interpreter:
//   script_fuzz.exe [count] [seed] [first]
// runs inputs first .. first+count-1 of the seed's sequence in both modes in a
// scratch key, reports inputs per second, and stops at the first input that
// crashes, hangs, leaves anything outstanding, gives an undocumented result or
// writes outside the scratch key. Any input is made again from seed and number.

#include "tests/fuzz/script_generator.h"
#include "tests/fuzz/script_sandbox.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<uint64_t> current{0};
std::atomic<bool> running{true};
uint64_t seed = 1;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* pointers) {
    std::printf("CRASH: exception 0x%08lX at input %llu of seed %llu\n",
                pointers->ExceptionRecord->ExceptionCode,
                static_cast<unsigned long long>(current.load()),
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    ::ExitProcess(3);
}

// An input that has not finished after two minutes is a hang: the runs are
// bounded by their text, so none needs more than a fraction of a second.
void Watchdog() {
    uint64_t seen = current.load();
    int still = 0;
    while (running.load()) {
        ::Sleep(1000);
        const uint64_t now = current.load();
        still = now == seen ? still + 1 : 0;
        seen = now;
        if (still >= 120) {
            std::printf("HANG: input %llu of seed %llu\n", static_cast<unsigned long long>(now),
                        static_cast<unsigned long long>(seed));
            std::fflush(stdout);
            ::ExitProcess(2);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const uint64_t first = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 0;
    ::SetUnhandledExceptionFilter(ReportCrash);
    std::thread watchdog(Watchdog);

    int status = 0;
    {
        fuzz::ScriptSandbox sandbox;
        const fuzz::ScriptGenerator generator(seed);
        const DWORD start = ::GetTickCount();
        uint64_t ran = 0;
        for (uint64_t index = first; index < first + count; ++index) {
            current = index;
            const std::string body = generator.Body(index);
            const fuzz::Outcome outcome = sandbox.Run(body);
            ran += outcome.ran;
            if (!outcome.problem.empty()) {
                std::printf("FAULT at input %llu of seed %llu: %s\n  body: %s\n",
                            static_cast<unsigned long long>(index),
                            static_cast<unsigned long long>(seed), outcome.problem.c_str(),
                            fuzz::Printable(body).c_str());
                status = 1;
                break;
            }
            if (index % 32 == 31) {
                sandbox.Wipe();
            }
            const uint64_t done = index - first + 1;
            if (done % 100000 == 0 || done == count) {
                sandbox.Wipe();
                const std::string outside = sandbox.OutsideChanges();
                if (!outside.empty()) {
                    std::printf("FAULT: a write outside the scratch key by input %llu or "
                                "earlier:\n%s\n",
                                static_cast<unsigned long long>(index), outside.c_str());
                    status = 1;
                    break;
                }
            }
            if (done % 10000 == 0 || done == count) {
                const double seconds = (::GetTickCount() - start) / 1000.0;
                std::printf("%llu inputs (%llu run, %llu outside the sandbox's reach) in %.1f s: "
                            "%.0f inputs per second\n",
                            static_cast<unsigned long long>(done),
                            static_cast<unsigned long long>(ran),
                            static_cast<unsigned long long>(done - ran), seconds,
                            seconds > 0 ? done / seconds : 0.0);
                std::fflush(stdout);
            }
        }
        sandbox.Wipe();
    }
    running = false;
    watchdog.join();
    if (status == 0) {
        std::printf("no fault in %llu inputs of seed %llu\n",
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(seed));
    }
    return status;
}
