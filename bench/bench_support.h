#pragma once
// What the benchmarks share: the project's owners, the built server beside
// the benchmark program, a scratch folder and text conversion.

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "framework/plain_owners.h"
#include "vyxfsa.h"

namespace vyxbench {

// The project's owners, by the names the benchmarks use.
using vyx::plain::ComApartment;
using vyx::plain::ComPtr;
using vyx::plain::UniqueBstr;
using vyx::plain::UniqueLibrary;
using vyx::plain::UniqueRegistryKey;

std::wstring Widen(const std::string& text);
// A BSTR holding `text`.
UniqueBstr NewBstr(const std::wstring& text);

// The folder of the running program (build/bin), without a final backslash.
std::string ProgramDirectory();
// build/bin/vyxfsa.dll.
std::string BuiltDllPath();

// The built DLL loaded into this process (once, for the life of the process)
// and an agent made by its class object, as COM would make it in process,
// without the registry.
HRESULT CreateInProcessAgent(ComPtr<IVYXEFSAgent2>& agent);

// An agent in the platform's surrogate, through the registered class.
HRESULT CreateLocalAgent(ComPtr<IVYXEFSAgent2>& agent);

// A fresh folder below the temporary folder, removed with its files when the
// object goes.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* tag);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes `size` bytes of a repeating pattern; false when the file cannot be written.
bool WriteFileOfSize(const std::string& path, DWORD size);
bool WriteTextFile(const std::string& path, const std::string& text);

} // namespace vyxbench
