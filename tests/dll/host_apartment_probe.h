#pragma once
// The probe class of host_apartment_probe.dll: registered for the apartment
// threading model like the agent's class, sharing none of the server's code.
// Its class object counts the references held on it, so that a test can see
// what COM itself keeps on a class object it used.

#include <windows.h>

namespace vyxtest {

// {7D3C1B52-5E0A-4F4B-9C61-2A8E5F0D93B4}
constexpr CLSID kHostApartmentProbeClsid = {
    0x7D3C1B52, 0x5E0A, 0x4F4B, {0x9C, 0x61, 0x2A, 0x8E, 0x5F, 0x0D, 0x93, 0xB4}};
constexpr const char* kHostApartmentProbeClsidText = "{7D3C1B52-5E0A-4F4B-9C61-2A8E5F0D93B4}";
constexpr const char* kHostApartmentProbeDll = "host_apartment_probe.dll";

// The export that tells how many references the class object holds.
using ProbeClassObjectReferencesFunction = LONG(WINAPI*)();

} // namespace vyxtest
