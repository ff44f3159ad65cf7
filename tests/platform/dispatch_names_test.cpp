// Names to dispatch ids, and the member table as type information: its entries, their types and
// defaults, and the rows a table refuses to be built from.
#include "tests/platform/dispatch_sample.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace quillpost::test {
namespace {

// Checks how names become dispatch ids and what the member table records about its entries. The
// DispatchNames tests ask a live CSample through GetIDsOfNames, with Names packing the strings
// into the pointer array and returning ids and HRESULT in a Lookup. The DispatchTable tests read
// CSample::Table() directly or try to build tables from bad rows. The expected ids and positions
// repeat the rows of SampleMembers, so the two must change together. A Lookup has room for four
// ids, which is the most names one Names call may be given.
struct Lookup {
    DISPID ids[4] = {0, 0, 0, 0};
    HRESULT hr = S_OK;
};

// The first name is the member and the rest are its parameters. The vector is taken by value
// because GetIDsOfNames wants writable OLECHAR pointers, and the strings must stay alive until it
// returns.
Lookup Names(IDispatch* object, std::vector<std::u16string> names) {
    std::vector<OLECHAR*> pointers;
    // Iterates by reference on purpose: pointers into a per-iteration copy would dangle before the
    // call.
    for (std::u16string& name : names) pointers.push_back(name.data());
    Lookup lookup;
    lookup.hr = object->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<uint32_t>(pointers.size()), 0, lookup.ids);
    return lookup;
}

TEST(DispatchNames, MembersAreFoundIgnoringLetterCase) {
    ComPtr<CSample> sample = MakeObject<CSample>();
    struct Case {
        std::u16string name;
        DISPID id;
    } cases[] = {{u"Count", 1}, {u"count", 1}, {u"COUNT", 1}, {u"vErSiOn", 3}, {u"join", 6}, {u"SELF", 12}};
    for (const Case& c : cases) {
        const Lookup lookup = Names(sample.get(), {c.name});
        EXPECT_EQ(lookup.hr, S_OK);
        EXPECT_EQ(lookup.ids[0], c.id);
    }
}

TEST(DispatchNames, UnknownNamesAreMarked) {
    ComPtr<CSample> sample = MakeObject<CSample>();
    // One letter too many and one too few rule out prefix matching in either direction. The
    // trailing space in "Join " must not be trimmed away.
    for (std::u16string name : {u"Counts", u"Coun", u"", u"Cöunt", u"Join "}) {
        const Lookup lookup = Names(sample.get(), {name});
        EXPECT_EQ(lookup.hr, DISP_E_UNKNOWNNAME);
        // The ids start at 0, so finding DISPID_UNKNOWN shows that the slot was written even
        // though the call failed.
        EXPECT_EQ(lookup.ids[0], DISPID_UNKNOWN);
    }
    // A null entry inside the array is treated as an unknown name and its id is marked. A null
    // array or a null id pointer, as below, is an invalid argument instead.
    OLECHAR* nullName[] = {nullptr};
    DISPID id = 0;
    EXPECT_EQ(sample->GetIDsOfNames(IID_NULL, nullName, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
    EXPECT_EQ(sample->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_INVALIDARG);
    std::u16string count = u"Count";
    OLECHAR* names[] = {count.data()};
    EXPECT_EQ(sample->GetIDsOfNames(IID_NULL, names, 1, 0, nullptr), E_INVALIDARG);
}

TEST(DispatchNames, ParameterNamesMapToTheirPositions) {
    ComPtr<CSample> sample = MakeObject<CSample>();
    // A parameter's id is its position in the declaration, not in the request. Join declares Text,
    // Times, Separator, so asking for SEPARATOR, text, Times gives 2, 0, 1.
    const Lookup all = Names(sample.get(), {u"join", u"SEPARATOR", u"text", u"Times"});
    EXPECT_EQ(all.hr, S_OK);
    EXPECT_EQ(all.ids[0], 6);
    EXPECT_EQ(all.ids[1], 2);
    EXPECT_EQ(all.ids[2], 0);
    EXPECT_EQ(all.ids[3], 1);

    // Count is a member of the object but not a parameter of Join, so it is unknown in this place.
    // The names that were found still receive their ids despite the overall failure.
    const Lookup partly = Names(sample.get(), {u"Join", u"Times", u"Count"});
    EXPECT_EQ(partly.hr, DISP_E_UNKNOWNNAME);
    EXPECT_EQ(partly.ids[0], 6);
    EXPECT_EQ(partly.ids[1], 1);
    EXPECT_EQ(partly.ids[2], DISPID_UNKNOWN);
}

TEST(DispatchNames, NoTypeInfoObject) {
    ComPtr<CSample> sample = MakeObject<CSample>();
    // Starts at a wrong value so that the 0 expected below must have been written by the call.
    uint32_t count = 5;
    EXPECT_EQ(sample->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // A non-null pointer that is compared but not used as an ITypeInfo. The failing call has to
    // overwrite it with null, so that a caller does not release something it was not given.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(sample.get());
    EXPECT_EQ(sample->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(sample->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(sample->GetTypeInfoCount(nullptr), E_POINTER);
}

TEST(DispatchTable, DescribesEveryEntry) {
    const MemberList& table = CSample::Table();
    std::u16string listing;
    // Writes each entry as its name and the digit of its kind; in the expected text methods are 0,
    // gets 1 and puts 2. The comparison covers the order of the entries too.
    for (const Member& m : table.Members()) {
        listing += std::u16string(u"|") + m.name + u":" + static_cast<char16_t>(u'0' + static_cast<int>(m.kind));
    }
    // A Property row makes two entries, the get before the put, while ReadOnly and Method rows
    // make one. The 12 rows of SampleMembers therefore give 16 entries.
    EXPECT_EQ(listing,
              u"|Count:1|Count:2|Name:1|Name:2|Version:1|When:1|When:2|Enabled:1|Enabled:2|Join:0|Fail:0|Chunk:0"
              u"|Status:0|Describe:0|Partner:0|Self:1");

    const Member* join = table.Find(6, MemberKind::Method);
    ASSERT_NE(join, nullptr);
    // The C++ method has four parameters. The trailing BSTR* is the return value and shows up as
    // resultType, not as a parameter.
    ASSERT_EQ(join->parameters.size(), 3u);
    EXPECT_EQ(join->resultType, VT_BSTR);
    EXPECT_EQ(join->parameters[0].type, VT_BSTR);
    EXPECT_FALSE(join->parameters[0].defaultValue);
    EXPECT_EQ(join->parameters[1].type, VT_I4);
    ASSERT_TRUE(join->parameters[1].defaultValue);
    EXPECT_EQ(join->parameters[1].defaultValue->lVal, 2);
    EXPECT_EQ(TextOf(*join->parameters[2].defaultValue), u"-");

    // VT_EMPTY stands for no result in one column and for no parameters in the other. When (id 4)
    // is listed as VT_DATE because its row says so with As.
    struct Case {
        DISPID id;
        MemberKind kind;
        VARTYPE result;
        VARTYPE firstParameter;
    } cases[] = {
        {1, MemberKind::PropertyGet, VT_I4, VT_EMPTY},      {1, MemberKind::PropertyPut, VT_EMPTY, VT_I4},
        {4, MemberKind::PropertyGet, VT_DATE, VT_EMPTY},    {4, MemberKind::PropertyPut, VT_EMPTY, VT_DATE},
        {5, MemberKind::PropertyPut, VT_EMPTY, VT_BOOL},    {8, MemberKind::Method, VT_VARIANT, VT_EMPTY},
        {10, MemberKind::Method, VT_I4, VT_VARIANT},        {11, MemberKind::Method, VT_I4, VT_DISPATCH},
        {12, MemberKind::PropertyGet, VT_DISPATCH, VT_EMPTY}, {7, MemberKind::Method, VT_EMPTY, VT_BSTR},
    };
    for (const Case& c : cases) {
        const Member* m = table.Find(c.id, c.kind);
        ASSERT_NE(m, nullptr) << c.id;
        EXPECT_EQ(m->resultType, c.result) << c.id;
        EXPECT_EQ(m->parameters.empty() ? VARTYPE(VT_EMPTY) : m->parameters[0].type, c.firstParameter) << c.id;
    }
    // Id 3 exists but is read-only, so a lookup has to match the kind as well as the id. Id 13 is
    // one past the last row.
    EXPECT_EQ(table.Find(3, MemberKind::PropertyPut), nullptr);
    EXPECT_EQ(table.Find(13, MemberKind::Method), nullptr);
}

TEST(DispatchTable, InconsistentRowsAreRefused) {
    using Build = void (*)();
    // The lambdas delay construction until the loop runs them inside EXPECT_THROW. In order, the
    // rows hold a text default for a long, more parameters than the method has, a required
    // parameter after an optional one, a named parameter on a property, VT_DATE over a long,
    // VT_DATE over a VARIANT, one id for two methods, two names that differ only in letter case,
    // and one id for two properties.
    const Build builds[] = {
        [] { MemberTable<ISample>{Method<&ISample::Join>(u"Join", 6).Param(u"Text").Param(u"Times", u"many")}; },
        [] { MemberTable<ISample>{Method<&ISample::Status>(u"Status", 9).Param(u"Code").Param(u"Extra")}; },
        [] { MemberTable<ISample>{Method<&ISample::Join>(u"Join", 6).Param(u"Text", u"a").Param(u"Times")}; },
        [] { MemberTable<ISample>{Property<&ISample::get_Count, &ISample::put_Count>(u"Count", 1).Param(u"Value")}; },
        [] { MemberTable<ISample>{Property<&ISample::get_Count, &ISample::put_Count>(u"Count", 1).As(VT_DATE)}; },
        [] { MemberTable<ISample>{Method<&ISample::Chunk>(u"Chunk", 8).As(VT_DATE)}; },
        [] { MemberTable<ISample>{Method<&ISample::Chunk>(u"Chunk", 8), Method<&ISample::Fail>(u"Fail", 8)}; },
        [] { MemberTable<ISample>{Method<&ISample::Chunk>(u"Chunk", 8), Method<&ISample::Fail>(u"chunk", 7)}; },
        [] { MemberTable<ISample>{ReadOnly<&ISample::get_Count>(u"Count", 1), ReadOnly<&ISample::get_Name>(u"Name", 1)}; },
    };
    for (size_t i = 0; i < std::size(builds); ++i) {
        EXPECT_THROW(builds[i](), std::logic_error) << "row set " << i;
    }
}

}  // namespace
}  // namespace quillpost::test
