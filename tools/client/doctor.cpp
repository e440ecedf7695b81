#include "tools/client/doctor.h"

#include "framework/plain_owners.h"
#include "tools/client/console_output.h"
#include "tools/client/doctor_checks.h"
#include "tools/client/doctor_live.h"
#include "tools/client/doctor_output.h"
#include "tools/client/result_text.h"

namespace vyxclient {

ExitStatus RunDoctor(bool json) {
    // The type library checks and the live checks need COM on this thread.
    vyx::plain::ComApartment apartment;
    CheckList checks = CheckClassRegistration(ClassesRegistry(RegistryView::Bits32));
    for (Check& check : CheckSixtyFourBitView()) {
        checks.push_back(std::move(check));
    }
    if (SUCCEEDED(apartment.result())) {
        for (Check& check : CheckLiveAgent()) {
            checks.push_back(std::move(check));
        }
    } else {
        checks.push_back(Fail(L"live", L"COM",
                              L"CoInitializeEx returned " +
                                  DescribeResult(ResultConvention::Hresult, apartment.result()),
                              L"run the doctor from an ordinary console program's environment"));
    }
    ExitStatus status = Count(checks).failures == 0 ? kExitSucceeded : kExitFailed;
    PrintOut(json ? JsonReport(checks, status) : TextReport(checks));
    return status;
}

} // namespace vyxclient
