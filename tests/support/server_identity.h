#pragma once
// The server's identifiers in the form the registry holds them, for tests that
// name its keys.

#include <string>

namespace vyxtest {

inline const std::string kAgentClsid = "{4A7C2E19-B3D5-4F60-8E21-9C5D7A3B1F08}";
inline const std::string kLibraryId = "{C81F5A02-6E4B-4D97-A3C8-2B0E9F71D456}";
inline const std::string kAgentIid = "{93B6D4E7-1A28-4C5F-B07E-E4A912C3F85D}";
// Names both the interface and the class that marshals the two interfaces.
inline const std::string kAgent2Iid = "{2E5F8C31-D746-4AB9-9F02-7C1B3E86A4D0}";

} // namespace vyxtest
