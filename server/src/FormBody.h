#pragma once
#include <map>
#include <string>
#include <string_view>

// The fields of an application/x-www-form-urlencoded body ("a=1&b=x%2By").
// A name given twice keeps its first value; "+" stands for a space; a broken
// escape is kept as it stands.
class FormBody
{
public:
    static FormBody parse (std::string_view body);

    bool has (const std::string& name) const { return fields.count (name) != 0; }
    // The field's value, or the empty text when absent.
    std::string get (const std::string& name) const;
    std::size_t size() const noexcept { return fields.size(); }

    static std::string decodeComponent (std::string_view text);

private:
    std::map<std::string, std::string> fields;
};
