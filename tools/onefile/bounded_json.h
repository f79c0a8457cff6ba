// JSON that onefile did not write itself (a launcher's bill of materials, a
// tree's package.json), parsed with its nesting bounded: nlohmann-json
// writes a value out recursively (dump), and so do onefile's walks over a
// document, so a crafted text of thousands of levels would overflow the
// stack. onefile writes at most 8 levels; json_depth_limit leaves room for
// any manifest a package tool writes.
//
// parse_bounded_json<json_type>(text, too_deep): the parsed value, or a
// discarded one (is_discarded()) when the text is no JSON or nests more
// than json_depth_limit arrays and objects in one another ("[]" is one
// level); too_deep tells the second case apart. Never throws for the text.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

const int json_depth_limit = 64;

template <typename json_type>
json_type parse_bounded_json(const std::string& text, bool& too_deep)
{
    too_deep = false;
    // Once too deep, every value is discarded: the rest is only scanned,
    // which the parser does without recursion.
    typename json_type::parser_callback_t keep = [&too_deep](int depth, typename json_type::parse_event_t event,
                                                             json_type&) {
        if ((event == json_type::parse_event_t::object_start || event == json_type::parse_event_t::array_start) &&
            depth >= json_depth_limit)
            too_deep = true;
        return !too_deep;
    };
    json_type value = json_type::parse(text, keep, false);
    if (too_deep)
        value = json_type(json_type::value_t::discarded);
    return value;
}
