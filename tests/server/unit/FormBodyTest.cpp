/*
 * Checks how FormBody::parse decodes a URL-encoded form body: percent escapes and '+' in names and
 * values, a field without '=' is present with an empty value, and a missing field also reads as
 * empty through get, so only has tells the two apart.
 */
#include "FormBody.h"

#include <gtest/gtest.h>

TEST (FormBody, DecodesFieldsAsTheClientSendsThem)
{
    const auto form = FormBody::parse ("requestData=AAAA%2B%2F%3D%0A&email=ann%40example.org&password&search=soft+pad&version=1.3");
    EXPECT_EQ (form.get ("requestData"), "AAAA+/=\n");
    EXPECT_EQ (form.get ("email"), "ann@example.org");
    EXPECT_TRUE (form.has ("password"));
    EXPECT_EQ (form.get ("password"), "");
    EXPECT_EQ (form.get ("search"), "soft pad");
    EXPECT_EQ (form.get ("version"), "1.3");
    EXPECT_FALSE (form.has ("other"));
    EXPECT_EQ (form.get ("other"), "");
}

TEST (FormBody, OddInputs)
{
    struct Case
    {
        std::string body, field, expected;
    };
    // The %00 case builds its expected value with an explicit length because a plain literal would
    // end at the NUL byte; "a==b" shows that only the first '=' splits the name from the value.
    const Case cases[] = {
        { "a=1&a=2", "a", "1" },     // the first value wins
        { "a=%zz%4", "a", "%zz%4" }, // broken escapes stay as they are
        { "a=%", "a", "%" },
        { "&&a=x&&", "a", "x" },
        { "a==b", "a", "=b" },
        { "%61=%62", "a", "b" }, // names are decoded too
        { "a=%00b", "a", std::string ("\0b", 2) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FormBody::parse (c.body).get (c.field), c.expected) << c.body;
    // An empty body yields no fields at all.
    EXPECT_EQ (FormBody::parse ("").size(), 0u);
}
