// Value texts of the WMI handler, over VARIANTs built here.
#include "meltic/CWMIHandler_win.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using common::Variant;

namespace {

// One table row: build writes a type and value into the test's VARIANT, and expected is the exact
// text VariantToText must return for it.
struct Case {
    const char* name;
    std::function<void(VARIANT&)> build;
    std::string expected;
};

// Makes a one-dimensional SAFEARRAY with lower bound 0, so elements are indexed 0 to count-1; a
// count of zero gives the empty array the "empty array" case needs.
SAFEARRAY* MakeArray(VARTYPE type, std::size_t count)
{
    return SafeArrayCreateVector(type, 0, static_cast<ULONG>(count));
}

// Builds a VT_BSTR array in v; the array then belongs to v and is freed when the Variant holding v
// is cleared.
void StringArray(VARIANT& v, const std::vector<const wchar_t*>& items)
{
    SAFEARRAY* psa = MakeArray(VT_BSTR, items.size());
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
        const common::UniqueBstr item = common::AllocBstr(items[i]);
        SafeArrayPutElement(psa, &i, item.get());  // copies the string
    }
    V_VT(&v) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&v) = psa;
}

void IntArray(VARIANT& v, const std::vector<LONG>& items)
{
    SAFEARRAY* psa = MakeArray(VT_I4, items.size());
    // The const_cast only meets SafeArrayPutElement's non-const parameter; for VT_I4 it copies the
    // value, so items is left unchanged.
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i)
        SafeArrayPutElement(psa, &i, const_cast<LONG*>(&items[i]));
    V_VT(&v) = VT_ARRAY | VT_I4;
    V_ARRAY(&v) = psa;
}

// A mutable array because V_BYREF holds a non-const pointer; the test expects these same bytes
// back unchanged.
char g_ansiText[] = "plain \xC7\xD1";

}  // namespace

TEST(VariantToText, ConvertsEveryKnownType)
{
    // One case a line, as the table reads best.
    // clang-format off
    const Case cases[] = {
        {"null", [](VARIANT& v) { V_VT(&v) = VT_NULL; }, ""},
        {"I1 negative", [](VARIANT& v) { V_VT(&v) = VT_I1; V_I1(&v) = -5; }, "-5"},
        {"I2 negative", [](VARIANT& v) { V_VT(&v) = VT_I2; V_I2(&v) = -32768; }, "-32768"},
        {"I4 negative", [](VARIANT& v) { V_VT(&v) = VT_I4; V_I4(&v) = -2147483647 - 1; }, "-2147483648"},
        {"I4 positive", [](VARIANT& v) { V_VT(&v) = VT_I4; V_I4(&v) = 1234; }, "1234"},
        {"UI1", [](VARIANT& v) { V_VT(&v) = VT_UI1; V_UI1(&v) = 255; }, "255"},
        {"UI2", [](VARIANT& v) { V_VT(&v) = VT_UI2; V_UI2(&v) = 65535; }, "65535"},
        {"UI4 largest", [](VARIANT& v) { V_VT(&v) = VT_UI4; V_UI4(&v) = 4294967295u; }, "4294967295"},
        {"R4", [](VARIANT& v) { V_VT(&v) = VT_R4; V_R4(&v) = 1.5f; }, "1.500000"},
        {"R8", [](VARIANT& v) { V_VT(&v) = VT_R8; V_R8(&v) = -0.25; }, "-0.250000"},
        {"BOOL true", [](VARIANT& v) { V_VT(&v) = VT_BOOL; V_BOOL(&v) = VARIANT_TRUE; }, "1"},
        {"BOOL false", [](VARIANT& v) { V_VT(&v) = VT_BOOL; V_BOOL(&v) = VARIANT_FALSE; }, "0"},
        {"BSTR Korean", [](VARIANT& v) { V_VT(&v) = VT_BSTR; V_BSTR(&v) = SysAllocString(L"\xD55C\xAD6D Windows"); },
         "\xC7\xD1\xB1\xB9 Windows"},
        {"BSTR null", [](VARIANT& v) { V_VT(&v) = VT_BSTR; V_BSTR(&v) = nullptr; }, ""},
        {"strings", [](VARIANT& v) { StringArray(v, {L"x", L"y", L"\xD55C"}); }, "x,y,\xC7\xD1"},
        {"integers", [](VARIANT& v) { IntArray(v, {1, -2, 300}); }, "1,-2,300"},
        {"empty array", [](VARIANT& v) { StringArray(v, {}); }, ""},
        {"empty (unsupported)", [](VARIANT& v) { V_VT(&v) = VT_EMPTY; }, ""},
        {"date (unsupported)", [](VARIANT& v) { V_VT(&v) = VT_DATE; V_DATE(&v) = 1.0; }, ""},
        {"I8 (unsupported)", [](VARIANT& v) { V_VT(&v) = VT_I8; V_I8(&v) = 5; }, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A fresh Variant for each case, so each built value is freed before the next case builds
        // its own.
        Variant value;
        c.build(value.get());
        EXPECT_EQ(CWMIHandler::VariantToText(value.get()), c.expected) << c.name;
    }
}

TEST(VariantToText, LpstrIsTakenUnchanged)
{
    // Not a type VariantClear knows how to free, so it is not held by Variant.
    VARIANT value;
    // VT_LPSTR keeps a raw char pointer in the byref slot, and this VARIANT owns nothing, so it is
    // never cleared.
    VariantInit(&value);
    V_VT(&value) = VT_LPSTR;
    V_BYREF(&value) = g_ansiText;
    EXPECT_EQ(CWMIHandler::VariantToText(value), g_ansiText);
}

// The array {7, true, null} must read "7,1,": each element is converted by its own type, and the
// null gives empty text, which leaves a trailing comma.
TEST(VariantToText, ArrayOfVariantsConvertsEachElementByItsOwnType)
{
    Variant value;
    SAFEARRAY* psa = MakeArray(VT_VARIANT, 3);
    VARIANT item;
    VariantInit(&item);
    // item can be reused because SafeArrayPutElement copies each VARIANT into the array, and item
    // holds no allocated data that would need clearing.
    LONG i = 0;
    V_VT(&item) = VT_I4, V_I4(&item) = 7;
    SafeArrayPutElement(psa, &i, &item);
    i = 1, V_VT(&item) = VT_BOOL, V_BOOL(&item) = VARIANT_TRUE;
    SafeArrayPutElement(psa, &i, &item);
    i = 2, V_VT(&item) = VT_NULL;
    SafeArrayPutElement(psa, &i, &item);
    V_VT(&value.get()) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&value.get()) = psa;
    EXPECT_EQ(CWMIHandler::VariantToText(value.get()), "7,1,");
}
