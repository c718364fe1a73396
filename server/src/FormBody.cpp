/*
 * Decodes form-urlencoded bodies into a name-to-value map. parse splits the body on "&", then each
 * pair on its first "=", and runs decodeComponent over both sides; has and get then look names up.
 * A pair without "=" gets an empty value, and the empty pairs from "&&" or a trailing "&" are
 * skipped.
 */
#include "FormBody.h"

namespace
{
int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

std::string FormBody::decodeComponent (std::string_view text)
{
    std::string out;
    out.reserve (text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
        {
            out += ' ';
        }
        else if (c == '%' && i + 2 < text.size() && hexValue (text[i + 1]) >= 0 && hexValue (text[i + 2]) >= 0)
        {
            out += static_cast<char> (hexValue (text[i + 1]) * 16 + hexValue (text[i + 2]));
            i += 2;
        }
        else
        {
            out += c;
        }
    }
    return out;
}

FormBody FormBody::parse (std::string_view body)
{
    FormBody form;
    std::size_t start = 0;
    while (start <= body.size())
    {
        std::size_t end = body.find ('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr (start, end - start);
        if (! pair.empty())
        {
            const std::size_t eq = pair.find ('=');
            const std::string name = decodeComponent (pair.substr (0, eq));
            const std::string value = eq == std::string_view::npos ? std::string() : decodeComponent (pair.substr (eq + 1));
            form.fields.emplace (name, value); // emplace keeps the first value
        }
        start = end + 1;
    }
    return form;
}

std::string FormBody::get (const std::string& name) const
{
    const auto it = fields.find (name);
    return it == fields.end() ? std::string() : it->second;
}
