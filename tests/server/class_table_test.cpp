// The server's own class table: one row that describes the agent, and the end row.

#include "vyxfsa.h"

#include "framework/class_factory.h"
#include "registration/registration_driver.h"
#include "server/class_table.h"
#include "server/object_creation.h"

#include <gtest/gtest.h>

namespace {

TEST(ClassTableRow, DescribesTheAgent) {
    const vyx::ClassEntry& agent = vyx::ClassTable[0];
    ASSERT_NE(agent.clsid, nullptr);
    EXPECT_TRUE(IsEqualCLSID(*agent.clsid, CLSID_VYXEFSAgent));
    EXPECT_EQ(agent.registration, vyx::UpdateAgentRegistration);
    EXPECT_EQ(agent.classObjectCreator, vyx::CreateClassFactory);
    EXPECT_EQ(agent.instanceCreator, vyx::CreateAgentInstance);
    EXPECT_EQ(agent.classObject, nullptr);
    ASSERT_NE(agent.descriptionFunction, nullptr);
    EXPECT_EQ(agent.descriptionFunction(), nullptr);
    ASSERT_NE(agent.categoryMapFunction, nullptr);
    EXPECT_EQ(agent.categoryMapFunction(), nullptr);
    EXPECT_NE(agent.initTermFunction, nullptr);
    EXPECT_EQ(vyx::ClassTable[1].clsid, nullptr) << "one row and the end row";
}

} // namespace
