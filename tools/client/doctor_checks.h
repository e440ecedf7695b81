#pragma once
// The checks of what registration wrote against what this build registers, one
// registry view at a time.

#include "tools/client/doctor_check.h"
#include "tools/client/doctor_files.h"
#include "tools/client/doctor_registry.h"

namespace vyxclient {

// What a mend may name. A mend registers only a file that doctor has checked
// is this build's vyxfsa.dll: registering any other file re-points classes,
// possibly the platform's own, at it.
struct MendContext {
    std::wstring regsvr32;  // the 32-bit regsvr32's full path
    std::wstring client;    // this program
    std::wstring besideDll; // the vyxfsa.dll that ships with this client
    ServerFile beside;      // what that file is
    // Why that file, when it is this build's, is not safe to register (see
    // safe_location.h); empty when it is.
    std::wstring besideUnsafe;
    // The DLL that the mends register: the registered one when it is this
    // build's in a folder that only administrators can change, else the
    // client's own when that is; empty when neither is.
    std::wstring dll;
    // A file the class names that is not this build's DLL (or a relative name,
    // which could load any file): the live lines load nothing of it, since
    // creating the agent would run that file's code.
    std::wstring untrustedDll;
    // The 32-bit view's DllSurrogate line is not ok: the AppID is one key for
    // both views, and its fault is reported there, once.
    bool surrogateReported = false;
    // The product code of the installed package that owns the registration
    // ("{GUID}"), whose repair is then every registration mend; empty: none.
    std::wstring packageProduct;
    std::wstring msiexec; // the system's msiexec.exe, by its full path
};

MendContext MakeMendContext();

// Registering context.dll again, or, without one, the step that gets one.
Mend RegisterMend(const MendContext& context);

// The view the 32-bit DLL registers its class in: the class and its AppID,
// elevation, the ProgIDs, the type library, the interfaces and the proxy/stub
// class. Sets context.dll from what the class's InprocServer32 names.
CheckList CheckClassRegistration(const ClassesRegistry& registry, MendContext& context);

// What a 64-bit client finds in its view: the AppID that puts the agent in the
// surrogate, and the marshaler of each interface. On a 32-bit system one line
// says that the view does not exist.
CheckList CheckSixtyFourBitView(const MendContext& context);

// True when neither the class, its AppID nor its ProgIDs are in the machine's
// or the user's classes of any view: nothing of vyxfsa is registered.
bool NothingRegistered();

} // namespace vyxclient
