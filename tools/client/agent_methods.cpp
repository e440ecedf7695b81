#include "tools/client/agent_methods.h"

#include <array>

namespace vyxclient {

namespace {

constexpr std::array kAgentMethods{
    AgentMethod{Command::Move, L"Move_File", ResultConvention::Hresult},
    AgentMethod{Command::Copy, L"Copy_File", ResultConvention::Hresult},
    AgentMethod{Command::Delete, L"Delete_File", ResultConvention::BareWin32},
    AgentMethod{Command::MakeFolder, L"Create_Folder", ResultConvention::BareWin32},
    AgentMethod{Command::Exists, L"CheckWhetherFileExists", ResultConvention::ExistenceCheck},
    AgentMethod{Command::HklmWrite, L"WriteStrValToHKLM", ResultConvention::FailOnly},
};

} // namespace

std::span<const AgentMethod> AgentMethods() {
    return kAgentMethods;
}

const AgentMethod* FindAgentMethod(Command command) {
    for (const AgentMethod& method : kAgentMethods) {
        if (method.command == command) {
            return &method;
        }
    }
    return nullptr;
}

} // namespace vyxclient
