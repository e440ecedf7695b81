// The samples run as their users run them: the VBScript and the JScript under
// cscript, late bound, and the C++ sample out of process. Each reports every
// step; the test checks the report, the exit status and the effects left behind.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/registered_server.h"
#include "tests/support/test_support.h"

namespace vyxtest {
namespace {

ProcessRun RunSample(const std::string& commandLine) {
    return RunProcessWithOutput(commandLine, 180000);
}

std::string Quote(const std::string& text) {
    return "\"" + text + "\"";
}

size_t CountLines(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (text.compare(at, prefix.size(), prefix) == 0) {
            ++count;
        }
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

struct Sample {
    const char* name;
    std::string (*commandLine)(const std::string& sandbox, const std::string& key);
    const char* greeting;               // what the sample writes under the key
    std::vector<std::string> wantLines; // each must appear in the report
    size_t steps;                       // lines that start with "ok"
    const char* workFolder;             // what it creates in the sandbox and removes again
};

void PrintTo(const Sample& sample, std::ostream* out) {
    *out << sample.name;
}

std::string ScriptCommand(const char* script, const std::string& sandbox, const std::string& key) {
    return "cscript.exe //nologo " + Quote(ProgramDirectory() + "\\examples\\" + script) + " " +
           Quote(sandbox) + " " + Quote(key);
}

const Sample kSamples[] = {
    {"VBScript",
     [](const std::string& sandbox, const std::string& key) {
         return ScriptCommand("agent.vbs", sandbox, key);
     },
     "hello from VBScript",
     {"ok       Create_Folder again (bare 183 is lost) -> 0x00000000",
      "ok       Copy_File with bFailIfExists onto copy.txt -> 0x80070050",
      "ok       Move_File of the missing copy.txt -> 0x80070002", "ok       WriteStrValToHKLM ",
      "all steps behaved as documented"},
     9,
     "vbs"},
    {"JScript",
     [](const std::string& sandbox, const std::string& key) {
         return ScriptCommand("agent.js", sandbox, key);
     },
     "hello from JScript",
     {"ok       Create_Folder again (bare 183 is lost) -> 0x00000000",
      "ok       Copy_File with bFailIfExists onto copy.txt -> 0x80070050",
      "ok       Move_File of the missing copy.txt -> 0x80070002", "ok       WriteStrValToHKLM ",
      "all steps behaved as documented"},
     9,
     "js"},
    {"Cpp",
     [](const std::string& sandbox, const std::string& key) {
         return Quote(ProgramDirectory() + "\\vyxfsa-example.exe") + " " + Quote(sandbox) + " " +
                Quote(key);
     },
     "hello from C++",
     {"no elevation moniker here (0x800401EA): using the surrogate, not elevated",
      "ok         Create_Folder cpp again: bare ERROR_ALREADY_EXISTS -> 0x000000B7 (failure)",
      "ok         CheckWhetherFileExists copy.txt: bare not found -> 0x00000002 (failure)",
      "ok         Copy_File again, bFailIfExists: ERROR_FILE_EXISTS -> 0x80070050 (failure)",
      "all steps behaved as documented"},
     11,
     "cpp"},
};

class SampleRuns : public RegisteredAgentSuite, public testing::WithParamInterface<Sample> {};

TEST_P(SampleRuns, EveryStepBehavesAsDocumented) {
    const Sample& sample = GetParam();
    ScratchDirectory sandbox("sample");
    ScratchRegistryKey key(HKEY_LOCAL_MACHINE, "sample");
    ProcessRun run = RunSample(sample.commandLine(sandbox.path(), key.path()));

    EXPECT_EQ(run.exitCode, 0u) << run.output;
    for (const std::string& line : sample.wantLines) {
        EXPECT_NE(run.output.find(line), std::string::npos)
            << "want '" << line << "' in the report:\n"
            << run.output;
    }
    EXPECT_EQ(CountLines(run.output, "ok"), sample.steps) << run.output;
    EXPECT_EQ(CountLines(run.output, "UNEXPECTED"), 0u) << run.output;
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, key.path(), "Greeting"), sample.greeting);
    EXPECT_FALSE(PathExists(sandbox / sample.workFolder)) << "the sample did not clean up";
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleRuns, testing::ValuesIn(kSamples),
                         [](const testing::TestParamInfo<Sample>& info) {
                             return std::string(info.param.name);
                         });

TEST(SampleUsage, ScriptsRefuseAMissingSandbox) {
    for (const char* script : {"agent.vbs", "agent.js"}) {
        SCOPED_TRACE(script);
        ProcessRun run = RunSample("cscript.exe //nologo " +
                                   Quote(ProgramDirectory() + "\\examples\\" + script));
        EXPECT_EQ(run.exitCode, 2u) << run.output;
        EXPECT_NE(run.output.find("usage: cscript //nologo " + std::string(script)),
                  std::string::npos)
            << run.output;
    }
}

std::string CppSample() {
    return Quote(ProgramDirectory() + "\\vyxfsa-example.exe");
}

// A folder whose full path leaves no room for the files the sample makes is
// refused before anything is created or the agent asked for.
TEST(SampleUsage, CppRefusesAFolderThatDoesNotFit) {
    ScratchDirectory parent("sample-long");
    for (size_t extra : {size_t{300}, size_t{MAX_PATH - 14 - parent.path().size()}}) {
        SCOPED_TRACE(extra);
        const std::string folder = parent / std::string(extra - 1, 'f');
        ProcessRun run = RunSample(CppSample() + " " + Quote(folder));
        EXPECT_EQ(run.exitCode, 2u) << run.output;
        EXPECT_NE(run.output.find("the folder name does not fit: its full path must be shorter "
                                  "than 246 characters"),
                  std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("Create_Folder"), std::string::npos) << run.output;
    }
}

TEST(SampleUsage, CppSaysHowToRegisterWhenTheClassIsNot) {
    ASSERT_FALSE(RegistryKeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + kAgentClsid))
        << "an earlier test left the class registered";
    ScratchDirectory sandbox("sample-unregistered");
    ProcessRun run = RunSample(CppSample() + " " + Quote(sandbox.path()));
    EXPECT_EQ(run.exitCode, 1u) << run.output;
    for (const char* line : {"cannot create the agent: 0x80040154 ", "not registered",
                             "regsvr32 vyxfsa.dll", "vyxfsa-client register"}) {
        EXPECT_NE(run.output.find(line), std::string::npos)
            << "want '" << line << "' in the report:\n"
            << run.output;
    }
}

} // namespace
} // namespace vyxtest
