#include "tools/client/doctor.h"

#include "framework/plain_owners.h"
#include "tools/client/console_output.h"
#include "tools/client/doctor_checks.h"
#include "tools/client/doctor_live.h"
#include "tools/client/doctor_output.h"
#include "tools/client/result_text.h"
#include "tools/client/safe_location.h"

namespace vyxclient {

namespace {

std::wstring Headline(const MendContext& context) {
    if (!NothingRegistered()) {
        return {};
    }
    // The same mend as the class key's line, so that the first thing a user
    // reads and the line it sums up name one file and one command.
    Mend mend = RegisterMend(context);
    std::wstring headline = L"vyxfsa is not registered: " + mend.text;
    if (!mend.run.empty()) {
        headline += L" -- run: " + mend.run;
    }
    return headline;
}

} // namespace

ExitStatus RunDoctor(bool json, bool strict) {
    // The type library checks and the live checks need COM on this thread.
    vyx::plain::ComApartment apartment;
    MendContext context = MakeMendContext();
    CheckList checks = CheckClassRegistration(ClassesRegistry(RegistryView::Bits32), context);
    for (Check& check : CheckSixtyFourBitView(context)) {
        checks.push_back(std::move(check));
    }
    if (SUCCEEDED(apartment.result())) {
        for (Check& check : CheckLiveAgent(checks, context.untrustedDll)) {
            checks.push_back(std::move(check));
        }
    } else {
        checks.push_back(
            Fail(L"live", L"COM",
                 L"CoInitializeEx returned " +
                     DescribeResult(ResultConvention::Hresult, apartment.result()),
                 {L"run the doctor from an ordinary console program's environment", {}}));
    }
    CheckCounts counts = Count(checks);
    bool failed = counts.failures > 0 || (strict && counts.warnings > 0);
    ExitStatus status = failed ? kExitFailed : kExitSucceeded;
    std::wstring headline = Headline(context);
    PrintOut(json ? JsonReport(checks, headline, status) : TextReport(checks, headline));
    return status;
}

} // namespace vyxclient
