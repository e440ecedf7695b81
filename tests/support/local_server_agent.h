#pragma once
// What the clients of the agent out of process share: the agent made through
// its class object asked for as a local server, and the files the operations
// work on.

#include "vyxfsa.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace vyxtest {

// The agent's class object, asked for as a local server only, and one agent
// made by it. A client keeps the one class object for the agents it makes:
// every local-server creation would start a surrogate of its own.
inline void MakeLocalServerAgent(vyx::plain::ComPtr<IClassFactory>* factory,
                                 vyx::plain::ComPtr<IVYXEFSAgent2>* agent) {
    ASSERT_EQ(Hex(::CoGetClassObject(CLSID_VYXEFSAgent, CLSCTX_LOCAL_SERVER, nullptr,
                                     IID_IClassFactory, factory->putVoid())),
              Hex(S_OK));
    ASSERT_EQ(Hex((*factory)->CreateInstance(nullptr, IID_IVYXEFSAgent2, agent->putVoid())),
              Hex(S_OK));
}

// The names the operations are called on, in `scratch`: a folder to make, a
// source file that holds "payload", and where it is copied and moved to.
struct OperationFiles {
    explicit OperationFiles(const ScratchDirectory& scratch)
        : folder(scratch / "made"), source(scratch / "source.txt"), copy(scratch / "copy.txt"),
          moved(scratch / "moved.txt") {
        WriteFileText(source, "payload");
    }

    const std::string folder;
    const std::string source;
    const std::string copy;
    const std::string moved;
};

} // namespace vyxtest
