#pragma once
// The part of --help that describes doctor: every check and how to mend it.

#include <string>

namespace vyxclient {

std::wstring DoctorUsageText();

} // namespace vyxclient
