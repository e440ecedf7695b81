#include "server/class_table.h"

#include "vyxfsa.h"

#include "framework/class_factory.h"
#include "registration/registration_driver.h"
#include "server/object_creation.h"

namespace vyx {

namespace {

// The agent has no description (so registering all classes includes it), no
// component categories and nothing to do at start-up or shutdown.
const char* NoDescription() {
    return nullptr;
}

const CategoryEntry* NoCategories() {
    return nullptr;
}

void NoInitTerm(BOOL /*starting*/) {}

} // namespace

// Writable: the classObject field caches the class object at run time.
constinit ClassEntry ClassTable[] = {
    {&CLSID_VYXEFSAgent, UpdateAgentRegistration, CreateClassFactory, CreateAgentInstance, nullptr,
     NoDescription, NoCategories, NoInitTerm},
    {},
};

} // namespace vyx
