// Invoke on a table-driven object: choosing the entry by id and flags, argument counts, optional
// parameters, coercions and their failures, results, and calls that are plainly wrong.
#include "tests/platform/dispatch_sample.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillpost::test {
namespace {

// Drives IDispatch::Invoke on a table-driven CSample and checks the HRESULT, the result variant
// and the reported argument index. The tests mostly go through Caller, which looks up the id by
// name, reverses the arguments into rgvarg and returns an Outcome. Where a call needs a null
// result pointer or malformed DISPPARAMS, which Caller does not produce, the test calls
// sample->Invoke directly. GoogleTest builds a new fixture for each test, so property values and
// reference counts start afresh.
class DispatchInvoke : public ::testing::Test {
protected:
    ComPtr<CSample> sample = MakeObject<CSample>();
    // Initialised from sample, so sample has to be declared first. Caller keeps a raw pointer and
    // takes no reference; the reference counts expected further down rely on that.
    Caller caller{sample.get()};
};

TEST_F(DispatchInvoke, PropertiesRoundTripWithAndWithoutTheNamedArgument) {
    const DISPID count = caller.Id(u"Count");
    // A put is accepted with its value named DISPID_PROPERTYPUT and also with the value merely
    // positional. The two passes write 11 and 12, so the second cannot pass on what the first left
    // behind.
    for (bool named : {true, false}) {
        EXPECT_EQ(caller.Invoke(count, DISPATCH_PROPERTYPUT, {Variant::FromLong(named ? 11 : 12)}, named).hr, S_OK);
        const auto read = caller.Get(u"Count");
        ASSERT_EQ(read.hr, S_OK);
        EXPECT_EQ(read.result.vt, VT_I4);
        EXPECT_EQ(read.result.lVal, named ? 11 : 12);
    }

    ASSERT_EQ(caller.Put(u"Name", Text(u"Grace")).hr, S_OK);
    EXPECT_EQ(TextOf(caller.Get(u"Name").result), u"Grace");
    // A null BSTR reaches the member as null, not as an empty string.
    Variant null;
    null.vt = VT_BSTR;
    ASSERT_EQ(caller.Put(u"Name", null).hr, S_OK);
    const auto nullName = caller.Get(u"Name");
    // The result is still typed VT_BSTR although the pointer is null, so a null string stays
    // distinct from having no result.
    EXPECT_EQ(nullName.result.vt, VT_BSTR);
    EXPECT_EQ(nullName.result.bstrVal, nullptr);

    // Coercion to a boolean turns a non-zero number into VARIANT_TRUE, which is -1, so 5 does not
    // come back as 5.
    ASSERT_EQ(caller.Put(u"Enabled", Variant::FromLong(5)).hr, S_OK);
    const auto enabled = caller.Get(u"Enabled");
    EXPECT_EQ(enabled.result.vt, VT_BOOL);
    EXPECT_EQ(enabled.result.boolVal, VARIANT_TRUE);
}

TEST_F(DispatchInvoke, DateProperty) {
    // Text is read as a date because the property is a DATE, not a plain double.
    ASSERT_EQ(caller.Put(u"When", Text(u"2024-03-01")).hr, S_OK);
    const auto read = caller.Get(u"When");
    ASSERT_EQ(read.hr, S_OK);
    EXPECT_EQ(read.result.vt, VT_DATE);
    // An automation date counts days from 30 December 1899. 1 January 2024 is 45292, and 31 days
    // of January plus 29 of February give 45352, with no fraction because the time is midnight.
    EXPECT_DOUBLE_EQ(read.result.date, 45352.0);
}

TEST_F(DispatchInvoke, FlagsChooseTheEntry) {
    // Late-bound callers that cannot tell a method call from a property read send both flags, so
    // the combination must find either kind of entry.
    const uint16_t both = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    struct Case {
        const char16_t* member;
        uint16_t flags;
        HRESULT expected;
    } cases[] = {
        {u"Version", both, S_OK},
        {u"Version", DISPATCH_PROPERTYGET, S_OK},
        {u"Version", DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND},
        {u"Chunk", both, S_FALSE},
        {u"Chunk", DISPATCH_METHOD, S_FALSE},
        {u"Chunk", DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND},
        {u"Version", DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND},   // read-only
        {u"Count", DISPATCH_PROPERTYPUTREF, DISP_E_MEMBERNOTFOUND},  // no by-reference put
        {u"Count", 0, DISP_E_MEMBERNOTFOUND},
    };
    for (const Case& c : cases) {
        std::vector<Variant> arguments;
        // A put carries a value so that its argument count is right. The text "x" cannot become
        // Count's long, so the PROPERTYPUTREF row expecting DISP_E_MEMBERNOTFOUND also shows that
        // the entry is looked up before coercion.
        if (c.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) arguments.push_back(Text(u"x"));
        EXPECT_EQ(caller.Invoke(caller.Id(c.member), c.flags, std::move(arguments)).hr, c.expected)
            << std::string(c.member, c.member + std::char_traits<char16_t>::length(c.member)) << " flags " << c.flags;
    }
    EXPECT_EQ(TextOf(caller.Invoke(caller.Id(u"Version"), both, {}).result), u"Sample 1.0");
    EXPECT_EQ(caller.Invoke(999, both, {}).hr, DISP_E_MEMBERNOTFOUND);
    // Caller::Id returns DISPID_UNKNOWN for a name the object does not have, so a misspelled
    // member in Call, Get or Put ends in this same error.
    EXPECT_EQ(caller.Invoke(DISPID_UNKNOWN, both, {}).hr, DISP_E_MEMBERNOTFOUND);
}

// The defaults come from the Join row in SampleMembers: Times is 2 and Separator is "-". A
// parameter takes its default both when the argument list stops short of it and when Missing()
// stands in its place, so a later argument can still be given.
TEST_F(DispatchInvoke, OptionalParametersTakeTheirDefaults) {
    struct Case {
        std::vector<Variant> arguments;
        std::u16string expected;
    } cases[] = {
        {{Text(u"ab")}, u"ab-ab"},
        {{Text(u"ab"), Variant::FromLong(3), Text(u".")}, u"ab.ab.ab"},
        {{Text(u"ab"), Variant::FromLong(3)}, u"ab-ab-ab"},
        {{Text(u"ab"), Missing(), Text(u"+")}, u"ab+ab"},
        {{Text(u"ab"), Missing(), Missing()}, u"ab-ab"},
    };
    for (Case& c : cases) {
        // Read before the call because the vector is moved into it, and the failure messages still
        // need the number.
        const size_t given = c.arguments.size();
        const auto outcome = caller.Call(u"Join", std::move(c.arguments));
        ASSERT_EQ(outcome.hr, S_OK) << given << " arguments";
        EXPECT_EQ(outcome.result.vt, VT_BSTR);
        EXPECT_EQ(TextOf(outcome.result), c.expected) << given << " arguments";
    }
}

TEST_F(DispatchInvoke, ArgumentCountsAndMissingRequiredArguments) {
    // Join needs at least Text and accepts at most three arguments, so none and four are both
    // refused.
    EXPECT_EQ(caller.Call(u"Join").hr, DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(caller.Call(u"Join", {Text(u"a"), Text(u"a"), Text(u"a"), Text(u"a")}).hr, DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(caller.Invoke(caller.Id(u"Version"), DISPATCH_PROPERTYGET, {Variant::FromLong(1)}).hr,
              DISP_E_BADPARAMCOUNT);
    // After the reversal the value 2 sits at rgvarg[0] as the named put value, and 1 is left over
    // as an index that Count does not take.
    EXPECT_EQ(caller.Invoke(caller.Id(u"Count"), DISPATCH_PROPERTYPUT, {Variant::FromLong(1), Variant::FromLong(2)}).hr,
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(caller.Invoke(caller.Id(u"Count"), DISPATCH_PROPERTYPUT, {}, false).hr, DISP_E_BADPARAMCOUNT);

    // The required first parameter passed as "missing": its index in rgvarg (last of three).
    const auto outcome = caller.Call(u"Join", {Missing(), Variant::FromLong(1), Text(u",")});
    EXPECT_EQ(outcome.hr, DISP_E_PARAMNOTOPTIONAL);
    EXPECT_EQ(outcome.argumentError, 2u);
    // The count is right here, since one argument was passed. The put value simply has no default
    // to fall back on, so the error differs from the empty put above.
    EXPECT_EQ(caller.Put(u"Count", Missing()).hr, DISP_E_PARAMNOTOPTIONAL);
}

TEST_F(DispatchInvoke, ArgumentsAreCoercedToTheParameterTypes) {
    // The by-reference variants below point at these locals and do not own them, so the locals
    // must live until the last Put has read through them.
    int32_t referenced = 77;
    Variant byRefLong;
    byRefLong.vt = VT_BYREF | VT_I4;
    byRefLong.plVal = &referenced;
    Bstr referencedText(u"31");
    // VT_BYREF | VT_BSTR needs the address of a BSTR variable, not the string itself. The slot
    // borrows the string, and referencedText still frees it.
    BSTR textSlot = referencedText.get();
    Variant byRefText;
    byRefText.vt = VT_BYREF | VT_BSTR;
    byRefText.pbstrVal = &textSlot;

    struct Case {
        const char* what;
        Variant value;
        int32_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({"text 42", Text(u"42"), 42});
    cases.push_back({"text -7", Text(u" -7 "), -7});
    // Rounding half up would give 3. Automation rounds a half to the even neighbour, so 2.5
    // becomes 2.
    cases.push_back({"double 2.5 rounds to even", Variant::FromDouble(2.5), 2});
    // VARIANT_TRUE is -1 in automation, and that value survives the conversion to a long.
    cases.push_back({"boolean true", Variant::FromBool(true), -1});
    cases.push_back({"by reference long", byRefLong, 77});
    cases.push_back({"by reference text", byRefText, 31});
    for (Case& c : cases) {
        ASSERT_EQ(caller.Put(u"Count", c.value).hr, S_OK) << c.what;
        EXPECT_EQ(caller.Get(u"Count").result.lVal, c.expected) << c.what;
    }

    // A number for a BSTR parameter arrives as its text.
    EXPECT_EQ(TextOf(caller.Call(u"Join", {Variant::FromLong(5), Variant::FromLong(2)}).result), u"5-5");
}

TEST_F(DispatchInvoke, CoercionFailuresNameTheArgument) {
    // Gives Count a known value, so the last check can show that none of the refused puts reached
    // put_Count.
    ASSERT_EQ(caller.Put(u"Count", Variant::FromLong(3)).hr, S_OK);
    struct Case {
        const char* what;
        Variant value;
        HRESULT expected;
    };
    std::vector<Case> cases;
    cases.push_back({"letters", Text(u"abc"), DISP_E_TYPEMISMATCH});
    // 1e12 is numeric but far above 2147483647, the largest int32_t, so it is reported as an
    // overflow and not as a wrong type.
    cases.push_back({"too large", Variant::FromDouble(1e12), DISP_E_OVERFLOW});
    Variant null;
    null.vt = VT_NULL;
    cases.push_back({"null", null, DISP_E_TYPEMISMATCH});
    Variant brokenReference;
    // The type promises a long by reference, but no target is set. It must be refused before the
    // pointer is followed.
    brokenReference.vt = VT_BYREF | VT_I4;
    cases.push_back({"reference to nothing", brokenReference, DISP_E_TYPEMISMATCH});
    for (Case& c : cases) {
        // Join(Text, Times, Separator): Times is at index 1 of rgvarg.
        const auto outcome = caller.Call(u"Join", {Text(u"a"), c.value, Text(u",")});
        EXPECT_EQ(outcome.hr, c.expected) << c.what;
        // Outcome starts argumentError at 0xFFFFFFFF, so 1 here and 0 for the put below can only
        // have been written by Invoke.
        EXPECT_EQ(outcome.argumentError, 1u) << c.what;
        EXPECT_EQ(outcome.result.vt, VT_EMPTY) << c.what;

        const auto put = caller.Put(u"Count", c.value);
        EXPECT_EQ(put.hr, c.expected) << c.what;
        EXPECT_EQ(put.argumentError, 0u) << c.what;
    }
    EXPECT_EQ(caller.Get(u"Count").result.lVal, 3);
}

// Describe takes a VARIANT and returns the vt it received, so this shows that nothing is
// dereferenced, converted or replaced on the way in. The type tag itself is the expected value.
TEST_F(DispatchInvoke, VariantParametersPassUnchanged) {
    int32_t referenced = 1;
    Variant byRef;
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &referenced;
    Variant array;
    array.vt = VT_ARRAY | VT_UI1;
    array.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    struct Case {
        Variant value;
        VARTYPE expected;
    };
    std::vector<Case> cases;
    cases.push_back({Text(u"42"), VT_BSTR});
    cases.push_back({byRef, VT_BYREF | VT_I4});
    cases.push_back({array, VT_ARRAY | VT_UI1});
    // For a VARIANT parameter the missing marker is passed on as a value. The same marker put to
    // Count gives DISP_E_PARAMNOTOPTIONAL.
    cases.push_back({Missing(), VT_ERROR});
    cases.push_back({Variant(), VT_EMPTY});
    for (Case& c : cases) {
        const auto outcome = caller.Call(u"Describe", {c.value});
        ASSERT_EQ(outcome.hr, S_OK);
        EXPECT_EQ(outcome.result.lVal, c.expected);
    }
}

TEST_F(DispatchInvoke, InterfaceArgumentsAndResults) {
    ComPtr<CSample> partner = MakeObject<CSample>();
    partner->put_Count(9);
    ComPtr<COther> other = MakeObject<COther>();

    // Passes a single argument, so a failure is reported at index 0.
    auto call = [&](Variant argument) { return caller.Call(u"Partner", {std::move(argument)}); };
    const auto found = call(Dispatch(partner.get()));
    ASSERT_EQ(found.hr, S_OK);
    EXPECT_EQ(found.result.lVal, 9);
    // A null VT_DISPATCH is a valid argument and reaches Partner as a null pointer, which Partner
    // answers with -1.
    EXPECT_EQ(call(Dispatch(nullptr)).result.lVal, -1);

    // COther is an IDispatch but does not implement ISample, which is the interface Partner's
    // parameter needs. The failed conversion counts as a type mismatch.
    const auto mismatch = call(Dispatch(other.get()));
    EXPECT_EQ(mismatch.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(mismatch.argumentError, 0u);
    EXPECT_EQ(call(Variant::FromLong(1)).hr, DISP_E_TYPEMISMATCH);

    // The result holds its own reference, handed to the caller.
    {
        const auto self = caller.Get(u"Self");
        ASSERT_EQ(self.hr, S_OK);
        ASSERT_EQ(self.result.vt, VT_DISPATCH);
        EXPECT_EQ(self.result.pdispVal, static_cast<IDispatch*>(sample.get()));
        // One reference belongs to the fixture, one to self.result and one to this AddRef, which
        // makes 3. The Release that follows restores the balance.
        EXPECT_EQ(sample->AddRef(), 3u);
        sample->Release();
    }
    // The inner block has ended and destroyed the result variant with its reference. What remains
    // is the fixture's reference plus this one.
    EXPECT_EQ(sample->AddRef(), 2u);
    sample->Release();
}

TEST_F(DispatchInvoke, ResultsWithoutAResultPointerAreFreed) {
    // Caller always passes a result pointer, so these calls go to the object directly with an
    // empty argument list.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(sample->Invoke(caller.Id(u"Version"), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(sample->Invoke(caller.Id(u"Self"), IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
              S_OK);
    // get_Self adds a reference to its result. A count of 2, the fixture's and this one, shows
    // that Invoke gave that reference back; a leaked one would make it 3.
    EXPECT_EQ(sample->AddRef(), 2u);
    sample->Release();
}

TEST_F(DispatchInvoke, SFalsePassesThroughAsSuccess) {
    const auto outcome = caller.Call(u"Chunk");
    EXPECT_EQ(outcome.hr, S_FALSE);
    EXPECT_EQ(outcome.result.vt, VT_EMPTY);
    // Status returns its argument as the HRESULT, so a success code other than S_OK must arrive
    // without being flattened to S_OK.
    EXPECT_EQ(caller.Call(u"Status", {Variant::FromLong(S_FALSE)}).hr, S_FALSE);
}

TEST_F(DispatchInvoke, BadCallsAreRefused) {
    const DISPID count = caller.Id(u"Count");
    Variant value = Variant::FromLong(1);
    // named holds the put value's id, and named + 1 points at the 0 after it, which is the id of a
    // parameter position. Passing named + 1 therefore names an argument that is not the put value.
    DISPID named[] = {DISPID_PROPERTYPUT, 0};
    // Plain VARIANT copies without ownership. A long holds nothing to free, so they need no
    // clearing.
    VARIANT values[2] = {value, value};
    VARIANT result;
    uint32_t argumentError = 0;
    struct Case {
        const char* what;
        DISPID id;
        uint16_t flags;
        DISPPARAMS params;
        HRESULT expected;
    } cases[] = {
        {"arguments missing", count, DISPATCH_PROPERTYPUT, {nullptr, nullptr, 1, 0}, E_INVALIDARG},
        {"named ids missing", count, DISPATCH_PROPERTYPUT, {values, nullptr, 1, 1}, E_INVALIDARG},
        {"more names than arguments", count, DISPATCH_PROPERTYPUT, {values, named, 1, 2}, E_INVALIDARG},
        {"named argument other than the put value", count, DISPATCH_PROPERTYPUT, {values, named + 1, 1, 1},
         DISP_E_NONAMEDARGS},
        {"named argument of a method", caller.Id(u"Join"), DISPATCH_METHOD, {values, named + 1, 1, 1},
         DISP_E_NONAMEDARGS},
        {"a huge count", count, DISPATCH_PROPERTYGET, {values, nullptr, 0xFFFFFFFF, 0}, DISP_E_BADPARAMCOUNT},
    };
    // Rows whose counts and pointers disagree expect E_INVALIDARG, while well-formed calls with an
    // unsupported name expect DISP_E_NONAMEDARGS. The row with 0xFFFFFFFF arguments has two real
    // ones behind it, so the count has to be refused before the array is walked.
    for (Case& c : cases) {
        EXPECT_EQ(sample->Invoke(c.id, IID_NULL, 0, c.flags, &c.params, &result, nullptr, &argumentError), c.expected)
            << c.what;
    }
    EXPECT_EQ(sample->Invoke(count, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr),
              E_INVALIDARG);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The riid parameter of Invoke is reserved and must be IID_NULL, so even the object's own
    // interface id is refused.
    EXPECT_EQ(sample->Invoke(count, ISample::kIid, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

}  // namespace
}  // namespace quillpost::test
