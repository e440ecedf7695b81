// LookupInterface over tables of offset rows, resolver rows and rows without
// an IID: which row answers, what is handed out and which references it adds.

#include "framework/interface_lookup.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vyx::InterfaceEntry;

// {6A2B0001-...}: IIDs that no real interface carries.
constexpr IID kFirstIid = {0x6A2B0001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kSecondIid = {0x6A2B0002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kResolvedIid = {0x6A2B0003, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kUnknownIid = {0x6A2B0004, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kFirstIid only in its last byte: the comparison covers all 16.
constexpr IID kNearFirstIid = {0x6A2B0001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 9}};

// Starts at zero and counts both ways, so addRefs is the net number of references a lookup left
// behind. Release never deletes, because the parts are members of the fixture's object and not
// heap objects.
class CountingInterface : public IUnknown {
public:
    // Fails without writing the out pointer. No row of the test table expects E_NOTIMPL, so a
    // lookup that asked the part instead of reading the table would show up as a wrong result.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++addRefs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--addRefs); }
    LONG addRefs = 0;
};

// Three separate parts, so the address handed out tells which row answered. Each one has its own
// offset from the start of the object, and that offset is what an offset row stores.
struct FakeObject {
    CountingInterface first;
    CountingInterface second;
    CountingInterface resolved;
};

struct ResolverCall {
    void* base;
    IID riid;
    DWORD_PTR data;
};

// What the resolver rows of a table answer, and what they were asked.
HRESULT resolverAnswer = S_OK;
std::vector<ResolverCall> resolverCalls;

// Records the call before answering, so refused requests are counted too. On S_OK it adds the
// caller's reference itself, so a lookup that added another would leave a count of 2. On other
// results it leaves *out alone, and clearing the pointer is then up to the lookup.
HRESULT WINAPI RecordingResolver(void* base, REFIID riid, void** out, DWORD_PTR data) {
    resolverCalls.push_back({base, riid, data});
    if (resolverAnswer == S_OK) {
        auto* object = static_cast<FakeObject*>(base);
        object->resolved.AddRef();
        *out = &object->resolved;
    }
    return resolverAnswer;
}

// A row's third field holds either vyx::kOffsetRow or a resolver's address, so the function
// pointer has to travel as an integer of pointer size.
DWORD_PTR Resolver() {
    return reinterpret_cast<DWORD_PTR>(&RecordingResolver);
}

enum class Answer { None, First, Second, Resolved };

// One request against one table. resolverResult has an effect only when a resolver row is reached,
// and Answer::None means that the out pointer must come back null.
struct LookupCase {
    const char* name;
    std::vector<InterfaceEntry> table;
    HRESULT resolverResult;
    const IID* riid;
    HRESULT wantResult;
    Answer wantAnswer;
    size_t wantResolverCalls;
};

class LookupInterfaceTest : public ::testing::Test {
protected:
    // Byte distance from the start of the fixture's object. It depends on the layout alone, so it
    // stays right when the object's contents are reset between cases.
    DWORD_PTR OffsetOf(const CountingInterface& part) const {
        return static_cast<DWORD_PTR>(reinterpret_cast<const BYTE*>(&part) -
                                      reinterpret_cast<const BYTE*>(&object));
    }
    InterfaceEntry Offset(const IID* iid, const CountingInterface& part) const {
        return {iid, OffsetOf(part), vyx::kOffsetRow};
    }
    // Turns the expected answer into the exact pointer the lookup must hand out. None gives null,
    // which also matches no part in the reference check.
    IUnknown* Expected(Answer answer) {
        switch (answer) {
        case Answer::First:
            return &object.first;
        case Answer::Second:
            return &object.second;
        case Answer::Resolved:
            return &object.resolved;
        case Answer::None:
            break;
        }
        return nullptr;
    }

    FakeObject object;
};

// Runs each table against a fresh object and checks four things: the result, the pointer, the
// references on all three parts and the number of resolver calls.
TEST_F(LookupInterfaceTest, AnswersFromTheMatchingRow) {
    const InterfaceEntry end = vyx::EndOfInterfaces();
    const InterfaceEntry first = Offset(&kFirstIid, object.first);
    const InterfaceEntry second = Offset(&kSecondIid, object.second);
    // A null IID makes this row match whatever is asked, so placed last before the end row it
    // shows whether the search went on past the rows above it.
    const InterfaceEntry anyToSecond = Offset(nullptr, object.second);
    const InterfaceEntry resolvedRow = {&kResolvedIid, 77, Resolver()};
    // Differs from resolvedRow in its null IID, and that changes what a failure means. With an
    // IID, E_ACCESSDENIED is returned to the caller; without one, the search continues with the
    // next row.
    const InterfaceEntry resolveAny = {nullptr, 88, Resolver()};

    // For example, in the S_FALSE case the first row does not match, resolvedRow is asked once and
    // declines, and anyToSecond then answers with the second part. The result is S_OK with one
    // resolver call and one reference on second.
    const LookupCase cases[] = {
        {"IUnknown comes from the first row's offset",
         {second, first, end},
         S_OK,
         &IID_IUnknown,
         S_OK,
         Answer::Second,
         0},
        {"IUnknown ignores the first row's IID and resolver",
         {{&kResolvedIid, OffsetOf(object.first), Resolver()}, second, end},
         S_OK,
         &IID_IUnknown,
         S_OK,
         Answer::First,
         0},
        {"offset row by IID", {first, second, end}, S_OK, &kSecondIid, S_OK, Answer::Second, 0},
        {"first matching row wins",
         {first, Offset(&kFirstIid, object.second), end},
         S_OK,
         &kFirstIid,
         S_OK,
         Answer::First,
         0},
        {"IIDs compare in all 16 bytes",
         {first, end},
         S_OK,
         &kNearFirstIid,
         E_NOINTERFACE,
         Answer::None,
         0},
        {"no row matches",
         {first, second, end},
         S_OK,
         &kUnknownIid,
         E_NOINTERFACE,
         Answer::None,
         0},
        {"rows after the end row are never visited",
         {first, end, second},
         S_OK,
         &kSecondIid,
         E_NOINTERFACE,
         Answer::None,
         0},
        {"an offset row without IID matches everything",
         {first, anyToSecond, end},
         S_OK,
         &kUnknownIid,
         S_OK,
         Answer::Second,
         0},
        {"resolver row answering S_OK",
         {first, resolvedRow, second, end},
         S_OK,
         &kResolvedIid,
         S_OK,
         Answer::Resolved,
         1},
        {"resolver row with IID: its failure is final",
         {first, resolvedRow, anyToSecond, end},
         E_ACCESSDENIED,
         &kResolvedIid,
         E_ACCESSDENIED,
         Answer::None,
         1},
        {"resolver row with IID: S_FALSE goes on",
         {first, resolvedRow, anyToSecond, end},
         S_FALSE,
         &kResolvedIid,
         S_OK,
         Answer::Second,
         1},
        {"resolver row with IID is skipped for other IIDs",
         {first, resolvedRow, end},
         S_OK,
         &kSecondIid,
         E_NOINTERFACE,
         Answer::None,
         0},
        {"resolver row without IID: failure goes on",
         {first, resolveAny, anyToSecond, end},
         E_ACCESSDENIED,
         &kUnknownIid,
         S_OK,
         Answer::Second,
         1},
        {"resolver row without IID: last row fails as no interface",
         {first, resolveAny, end},
         E_ACCESSDENIED,
         &kUnknownIid,
         E_NOINTERFACE,
         Answer::None,
         1},
        {"resolver row without IID answering S_OK",
         {first, resolveAny, second, end},
         S_OK,
         &kSecondIid,
         S_OK,
         Answer::Resolved,
         1},
    };

    for (const LookupCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Assigns new contents in place and sets all counters back to zero. The object's address
        // does not change, so the offsets already stored in the tables remain valid.
        object = FakeObject{};
        resolverCalls.clear();
        resolverAnswer = row.resolverResult;
        void* out = reinterpret_cast<void*>(0x1234); // must be overwritten
        const HRESULT got = vyx::LookupInterface(&object, row.table.data(), *row.riid, &out);
        EXPECT_EQ(vyxtest::Hex(got), vyxtest::Hex(row.wantResult));
        IUnknown* want = Expected(row.wantAnswer);
        EXPECT_EQ(out, want);
        // Exactly the handed-out pointer gained one reference.
        for (CountingInterface* part : {&object.first, &object.second, &object.resolved}) {
            // When no answer is wanted, want is null and equals no part's address, so all three
            // counts must be 0.
            EXPECT_EQ(part->addRefs, part == want ? 1 : 0)
                << "references of part at offset " << OffsetOf(*part);
        }
        ASSERT_EQ(resolverCalls.size(), row.wantResolverCalls);
        for (const ResolverCall& call : resolverCalls) {
            EXPECT_EQ(call.base, &object);
            // The resolver must see the IID the caller asked for. A row without an IID has none of
            // its own to pass on.
            EXPECT_TRUE(IsEqualIID(call.riid, *row.riid));
        }
    }
}

// The table test records the data value but does not compare it; here the row's second field must
// reach the resolver unchanged.
TEST_F(LookupInterfaceTest, PassesTheRowsDataToItsResolver) {
    const InterfaceEntry table[] = {Offset(&kFirstIid, object.first),
                                    {&kResolvedIid, 0xABCD, Resolver()},
                                    vyx::EndOfInterfaces()};
    resolverCalls.clear();
    resolverAnswer = S_OK;
    void* out = nullptr;
    ASSERT_EQ(vyx::LookupInterface(&object, table, kResolvedIid, &out), S_OK);
    ASSERT_EQ(resolverCalls.size(), 1u);
    EXPECT_EQ(resolverCalls[0].data, 0xABCDu);
    // Gives back the reference that the resolver added.
    static_cast<IUnknown*>(out)->Release();
}

// The null check has to come before any row is tried. The three IIDs would otherwise take three
// paths: IUnknown through the first row's offset, kFirstIid through the matching offset row, and
// kUnknownIid into the resolver row that matches everything.
TEST_F(LookupInterfaceTest, NullOutPointerTouchesNothing) {
    const InterfaceEntry table[] = {
        Offset(&kFirstIid, object.first), {nullptr, 0, Resolver()}, vyx::EndOfInterfaces()};
    resolverCalls.clear();
    for (const IID* riid : {&IID_IUnknown, &kFirstIid, &kUnknownIid}) {
        EXPECT_EQ(vyx::LookupInterface(&object, table, *riid, nullptr), E_POINTER);
    }
    EXPECT_EQ(object.first.addRefs, 0);
    EXPECT_TRUE(resolverCalls.empty());
}

} // namespace
